// The real recogniser process on text rendered the way screens show it.
#include "engine.h"
#include "processrun.h"
#include "run/recognizerclient.h"
#include "textsamples.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QProcess>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Folds both outcomes into one string, so that a single comparison covers them and a failing test
// shows the error's detail. killedMidRecognition() relies on the "<error:" prefix.
QString textOf(const ScreenText::Recognition &r)
{
    if (const auto *e = std::get_if<ScreenText::RecognitionError>(&r))
        return QStringLiteral("<error: %1>").arg(e->detail);
    return std::get<QString>(r);
}

// Goes by the font, so "mixed" counts as Chinese and has to be read exactly in samples().
bool chinese(const TextSamples::Sample &sample)
{
    return sample.family.contains(QLatin1String("CJK"));
}

/// Edits besides a lost full stop at the end of a line: at a screen's own size the models
/// can drop the one that ends a line of small Latin text (the tesseract command too).
int errorsBesidesFinalStops(TextSamples::Sample sample, QString text)
{
    // The sample came by value, so its lines can be cut here. Both sides lose at most one stop per
    // line: "card." and "card" become equal, while a stop missing inside a line still counts as an
    // edit.
    for (QString &line : sample.lines) {
        if (line.endsWith(QLatin1Char('.')))
            line.chop(1);
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('.')))
            line.chop(1);
    }
    return TextSamples::errors(sample, lines.join(QLatin1Char('\n')));
}

// Counts the pixels strictly darker than the given level. It reads one byte per pixel without
// checking bounds, so the image has to be Format_Grayscale8 and the area has to lie inside it.
// QRect's bottom() and right() are the last row and column, hence the <=.
int levelCount(const QImage &grey, const QRect &area, int below)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += grey.constScanLine(y)[x] < below;
    return count;
}

// The level of the background, as long as text covers less of the area than the background does.
// On a tie the darker level wins, since max_element returns the first. The format and bounds rules
// of levelCount() hold here too.
int commonestLevel(const QImage &grey, const QRect &area)
{
    std::array<int, 256> histogram{};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++histogram[grey.constScanLine(y)[x]];
    return int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

} // namespace

// Qt Test runs the private slots as tests and feeds each from the _data slot of the same name,
// where there is one. samples(), boxesInTheUnitSquare() and blankImage() share m_client; the tests
// that kill the recogniser or change its environment make a client of their own, so that they
// leave the shared one as it was.
class TestRecognizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void samples_data();
    void samples();
    void backgrounds_data();
    void backgrounds();
    void boxesInTheUnitSquare();
    void halvesReadAsTheWhole();
    void killedMidRecognition();
    void blankImage();
    void recogniserRefusesBadRequests();
    void modelsFromTheEnvironment_data();
    void modelsFromTheEnvironment();
    void commandLine();

private:
    RecognizerClient m_client;
};

// One row per sample, so an addition to TextSamples::all() is tested without a change here.
void TestRecognizer::samples_data()
{
    QTest::addColumn<QString>("name");
    for (const TextSamples::Sample &sample : TextSamples::all())
        QTest::newRow(qPrintable(sample.name)) << sample.name;
}

// Latin samples are compared with white space evened out and final stops ignored; Chinese ones
// have to match to the character, line breaks included.
void TestRecognizer::samples()
{
    QFETCH(QString, name);
    const TextSamples::Sample sample = TextSamples::named(name);
    // waitFor() runs an event loop until the coroutine ends, which lets the client talk to its
    // process while the test reads top to bottom.
    const QString text = textOf(QCoro::waitFor(m_client.recognize(TextSamples::render(sample))));
    QVERIFY2(errorsBesidesFinalStops(sample, text) == 0, qPrintable(text));
    if (chinese(sample)) {
        // Line for line, with no space between Han characters, only around Latin words.
        QCOMPARE(text, sample.lines.join(QLatin1Char('\n')));
    }
}

// The last two rows have no marks, so the loop over mark areas does nothing for them. What they
// check is that the picture stays white and its ink is kept.
void TestRecognizer::backgrounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("white on blue in black on white") << QStringLiteral("highlighted");
    QTest::newRow("black on light blue") << QStringLiteral("highlighted-unfocused");
    QTest::newRow("Chinese under a selection") << QStringLiteral("highlighted-chinese");
    QTest::newRow("light on dark bars") << QStringLiteral("dark-bars");
    QTest::newRow("coloured buttons") << QStringLiteral("buttons");
    QTest::newRow("bold strokes around holes: no background") << QStringLiteral("chinese-bold");
    QTest::newRow("plain") << QStringLiteral("chinese-24");
}

void TestRecognizer::backgrounds()
{
    // What the models get: every background white, the text on it dark, whatever the
    // colours were; and text that was dark on the page stays as dark as it was.
    QFETCH(QString, name);
    const TextSamples::Sample sample = TextSamples::named(name);
    const QImage grey = TextSamples::render(sample).convertToFormat(QImage::Format_Grayscale8);
    Engine::Preparation preparation;
    // At scale 1 the prepared picture has the same pixels as the original, shifted by the margin
    // only, so moving a mark's rectangle is enough to find it again.
    preparation.scale = 1;
    const Engine::Prepared prepared = Engine::prepare(grey, preparation);
    const QImage &out = prepared.image;
    QCOMPARE(commonestLevel(out, out.rect()), 255);
    for (const QRect &mark : TextSamples::markAreas(sample)) {
        // Clipped to the picture because the counting functions do not check bounds.
        const QRect area = mark.translated(prepared.margin, prepared.margin).intersected(out.rect());
        QCOMPARE(commonestLevel(out, area), 255);
        // Its text is dark, and covers less of it than the background does.
        const int dark = levelCount(out, area, 96);
        // Some dark pixels, but under a third of the area: of 800 pixels 266 pass and 267 do not.
        // A background left dark would fail here, and so would text that vanished.
        QVERIFY2(dark > 0 && dark * 3 < area.width() * area.height(), qPrintable(QString::number(dark)));
    }
    // Outside the marks, the dark ink was dark already: about as much of it is left.
    QImage unmarked = grey.copy();
    // Cutting the margin off gives both pictures one size, so the marks' rectangles fit both
    // without a shift.
    QImage preparedUnmarked = out.copy(prepared.margin, prepared.margin, grey.width(), grey.height());
    for (const QRect &mark : TextSamples::markAreas(sample)) {
        // The painter is a temporary and finishes at the end of the statement, before the pixels
        // are counted.
        QPainter(&unmarked).fillRect(mark, Qt::white);
        QPainter(&preparedUnmarked).fillRect(mark, Qt::white);
    }
    const int before = levelCount(unmarked, unmarked.rect(), 128);
    const int after = levelCount(preparedUnmarked, preparedUnmarked.rect(), 128);
    // Between 80 % and 130 % of the ink has to remain: 1000 dark pixels may become 800 to 1300.
    // Multiplying both sides keeps this in whole numbers.
    QVERIFY2(after * 10 >= before * 8 && after * 10 <= before * 13, qPrintable(QStringLiteral("%1 → %2").arg(before).arg(after)));
}

void TestRecognizer::boxesInTheUnitSquare()
{
    const TextSamples::Sample sample = TextSamples::named(QStringLiteral("chinese-24"));
    const QImage image = TextSamples::render(sample);
    const auto r = QCoro::waitFor(m_client.recognizeLines(image));
    const auto lines = std::get<QList<ScreenText::Line>>(r);
    QCOMPARE(lines.size(), 2);
    // Origin at the bottom left: the first line is the higher one. The text starts 16 px
    // in from the left.
    QVERIFY(lines.at(0).box.center().y() > lines.at(1).box.center().y());
    for (const ScreenText::Line &line : lines) {
        QVERIFY(QRectF(0, 0, 1, 1).contains(line.box));
        // In a picture 512 px wide a left edge at 0.03125 is 16 px. Less than 4 px either way is
        // accepted, since a box follows the strokes and not the position the text was drawn at.
        QVERIFY2(std::abs(line.box.left() * image.width() - 16) < 4, qPrintable(QString::number(line.box.left() * image.width())));
    }
}

// Uses the engine within the test's own process, where the preparation can be passed in directly.
void TestRecognizer::halvesReadAsTheWhole()
{
    // A page of many lines is read in two halves at once (with two cores): the same lines
    // in the same places as read whole.
    const QString data = Engine::dataPath();
    Engine engine(data, Engine::chooseModels(Engine::installedModels(data)));
    QVERIFY2(engine.loadError().isEmpty(), qPrintable(engine.loadError()));
    const QImage page = TextSamples::render(TextSamples::named(QStringLiteral("paragraph")));
    Engine::Preparation whole;
    whole.twoHalves = false;
    const auto halves = engine.recognize(page, 60000, Engine::Preparation());
    const auto once = engine.recognize(page, 60000, whole);
    QVERIFY(std::holds_alternative<QList<RecognizerProtocol::Line>>(halves));
    QVERIFY(std::holds_alternative<QList<RecognizerProtocol::Line>>(once));
    const auto &a = std::get<QList<RecognizerProtocol::Line>>(halves);
    const auto &b = std::get<QList<RecognizerProtocol::Line>>(once);
    // The paragraph has ten lines. One lost or read twice where the halves meet changes the count,
    // and equal counts let the loop below use one index for both lists.
    QCOMPARE(a.size(), 10);
    QCOMPARE(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        QCOMPARE(a.at(i).text, b.at(i).text);
        // The boxes are in fractions of the page, so on a page 200 px high 0.01 is 2 px.
        QVERIFY2(std::abs(a.at(i).box.top() - b.at(i).box.top()) < 0.01 && std::abs(a.at(i).box.left() - b.at(i).box.left()) < 0.01,
                 qPrintable(a.at(i).text));
    }
}

void TestRecognizer::killedMidRecognition()
{
    RecognizerClient client;
    // A big page of text keeps it busy for a while.
    const QImage line = TextSamples::render(TextSamples::named(QStringLiteral("english")));
    // 60 copies of a three-line sample, 3 across and 20 down.
    QImage page(line.width() * 3, line.height() * 20, QImage::Format_RGB32);
    QPainter painter(&page);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 3; ++x)
            painter.drawImage(x * line.width(), y * line.height(), line);
    painter.end();
    // A QCoro task starts at the call and runs to its first wait, so the process can exist before
    // anything waits for the result.
    auto task = client.recognize(page);
    // This also guards the kill: a process id of 0 would send the signal to the test's whole
    // process group.
    QVERIFY(client.processId() > 0);
    ::kill(pid_t(client.processId()), SIGKILL);
    QVERIFY(textOf(QCoro::waitFor(std::move(task))).startsWith(QStringLiteral("<error:")));
    // The next recognition starts a new recogniser.
    const TextSamples::Sample sample = TextSamples::named(QStringLiteral("chinese-24"));
    // The same client on purpose: it has to recover from the lost process by itself.
    QCOMPARE(textOf(QCoro::waitFor(client.recognize(TextSamples::render(sample)))), sample.lines.join(QLatin1Char('\n')));
}

// No text is a result and not an error: textOf() would give "<error: …>" for a failure, and the
// empty string is expected. The 1 × 1 picture is the smallest there can be.
void TestRecognizer::blankImage()
{
    QImage blank(200, 80, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QCOMPARE(textOf(QCoro::waitFor(m_client.recognize(blank))), QString());
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::black);
    QCOMPARE(textOf(QCoro::waitFor(m_client.recognize(tiny))), QString());
}

// Talks to the recogniser over its pipes without the client, so that requests can be malformed at
// will.
void TestRecognizer::recogniserRefusesBadRequests()
{
    using namespace RecognizerProtocol;
    QProcess recognizer;
    recognizer.start(RecognizerClient::defaultProgram(), {});
    QVERIFY(recognizer.waitForStarted(30000));
    // Waits for one frame and gives nothing on a broken frame, an exit or after 60 s. The reader
    // is new on each call and anything after the first frame goes with it, so requests are sent
    // one at a time, each followed by its answer.
    const auto answer = [&recognizer]() -> std::optional<Frame> {
        FrameReader reader(maxAnswerPayload);
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            reader.append(recognizer.readAllStandardOutput());
            auto next = reader.next();
            if (auto *f = std::get_if<Frame>(&next))
                return *f;
            if (std::holds_alternative<ProtocolError>(next))
                return std::nullopt;
            // waitForReadyRead() also returns false when its second has merely passed, so that
            // alone does not end the wait. The process has to be gone with nothing left to read,
            // or a last answer sent before exiting would be lost.
            if (!recognizer.waitForReadyRead(1000) && recognizer.state() == QProcess::NotRunning && recognizer.bytesAvailable() == 0)
                return std::nullopt;
        }
        return std::nullopt;
    };
    // A payload that is not an image: a failure answer, and the recogniser goes on.
    recognizer.write(frame(Tag::Image, 5, QByteArray("\x00\x00\x00\x02\x00\x00\x00\x02" "abc", 11)));
    // The payload sent claims 2 × 2 pixels and brings 3 bytes, one too few. Its length of 11 is
    // spelt out because it contains zero bytes. The answer has to carry the request's number, 5.
    auto first = answer();
    QVERIFY(first);
    QCOMPARE(first->tag, Tag::Failure);
    QCOMPARE(first->id, 5u);
    // A valid picture to the same process shows that it still serves after the failure; a blank
    // one is answered with lines too, not with a failure.
    QImage white(30, 10, QImage::Format_Grayscale8);
    white.fill(255);
    recognizer.write(frame(Tag::Image, 6, encodeImage(white)));
    auto second = answer();
    QVERIFY(second);
    QCOMPARE(second->tag, Tag::Lines);
    QCOMPARE(second->id, 6u);
    // A header it cannot trust: a failure answer, then it leaves.
    recognizer.write(frame(Tag::Lines, 7, QByteArray("x")));
    auto third = answer();
    QVERIFY(third);
    QCOMPARE(third->tag, Tag::Failure);
    // Its input is still open here, so the recogniser ends of its own accord and not because the
    // pipe closed.
    QVERIFY(recognizer.waitForFinished(30000));
    QCOMPARE(recognizer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recognizer.exitCode(), 2);
}

// Reading the Chinese sample correctly is the sign of the default models: with "eng" alone it
// cannot come out right, and a refused name has to fall back.
void TestRecognizer::modelsFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("models");
    QTest::addColumn<bool>("readsChinese");
    QTest::newRow("English only") << QByteArray("eng") << false;
    QTest::newRow("not installed: the default") << QByteArray("xyz") << true;
    QTest::newRow("a path: refused, the default") << QByteArray("../../tmp/eng") << true;
}

void TestRecognizer::modelsFromTheEnvironment()
{
    QFETCH(QByteArray, models);
    QFETCH(bool, readsChinese);
    // The recogniser inherits the environment when it starts, so the variable is set first and the
    // client is a new one, with no process running yet.
    qputenv("TAVRIN_OCR_MODELS", models);
    RecognizerClient client;
    const TextSamples::Sample sample = TextSamples::named(QStringLiteral("chinese-24"));
    const QString text = textOf(QCoro::waitFor(client.recognize(TextSamples::render(sample))));
    // Before the comparison, because a failing QCOMPARE returns at once and would leave the
    // variable set for the tests after it.
    qunsetenv("TAVRIN_OCR_MODELS");
    QCOMPARE(text == sample.lines.join(QLatin1Char('\n')), readsChinese);
}

void TestRecognizer::commandLine()
{
    QTemporaryDir dir;
    const TextSamples::Sample sample = TextSamples::named(QStringLiteral("mixed"));
    const QString file = dir.filePath(QStringLiteral("mixed.png"));
    QVERIFY(TextSamples::render(sample).save(file));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ProcessRun run = runProgram(QStringLiteral(TAVRIN_BINARY_PATH), {QStringLiteral("ocr"), file}, env);
    QCOMPARE(run.exitCode, 0);
    // The text is followed by exactly one line break.
    QCOMPARE(run.outText(), sample.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    run = runProgram(QStringLiteral(TAVRIN_BINARY_PATH), {QStringLiteral("ocr"), QStringLiteral("--lines"), file}, env);
    QCOMPARE(run.exitCode, 0);
    // Trimmed first, or the final line break would add an empty row to the count.
    const QStringList rows = run.outText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows.at(0).endsWith(QStringLiteral("\t") + sample.lines.at(0)), qPrintable(rows.at(0)));

    // Starts with the PNG signature, so the file passes for a PNG at first sight and fails only
    // when it is decoded.
    QFile garbage(dir.filePath(QStringLiteral("garbage.png")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x89PNG\r\n\x1a\n but not really");
    garbage.close();
    run = runProgram(QStringLiteral(TAVRIN_BINARY_PATH), {QStringLiteral("ocr"), garbage.fileName()}, env);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.errText().contains(QStringLiteral("cannot read the image")));
    run = runProgram(QStringLiteral(TAVRIN_BINARY_PATH), {QStringLiteral("ocr")}, env);
    // A missing file argument has an exit code of its own, apart from the 1 for a picture that
    // cannot be read.
    QCOMPARE(run.exitCode, 64);
}

// The application object comes first: rendering the samples needs its fonts, and the client in the
// test object is made after it and destroyed before it.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestRecognizer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recognizer.moc"
