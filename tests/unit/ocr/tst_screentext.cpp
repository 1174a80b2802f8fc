// Reading order of recognised lines, the recogniser protocol's checks, line tidying and
// the choice of models.
#include "engine.h"
#include "recognizer/recognizerprotocol.h"
#include "run/screentext.h"

#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace RecognizerProtocol;
using LineList = QList<ScreenText::Line>;
// Lets the rows of a test table hold a list of lines, since addColumn() and QFETCH pass values
// through Qt's metatypes.
Q_DECLARE_METATYPE(LineList)

namespace {

ScreenText::Line line(const char *text, double x, double y, double w, double h)
{
    return {QString::fromUtf8(text), QRectF(x, y, w, h)};
}

// The protocol's integers are big-endian whatever the machine, so the tests build them byte by
// byte in that order.
QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be64(double v)
{
    QByteArray b(8, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// One line as it is sent: four doubles, the text's length, the text, so "a" takes 37 bytes. A
// claimed length replaces the true one to make a lying payload; it is 64 bits wide so that
// 0xFFFFFFFF can be passed without being taken for the -1 that means the true length.
QByteArray rawLine(double x, double y, double w, double h, const QByteArray &text, qint64 claimed = -1)
{
    return be64(x) + be64(y) + be64(w) + be64(h) + be32(quint32(claimed < 0 ? text.size() : claimed)) + text;
}

} // namespace

// Checks plain functions on values given in tables; no recogniser is started. Malformed payloads
// are put together with be32(), be64() and rawLine(), because the encoders could not be made to
// produce them.
class TestScreenText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingOrder_data();
    void readingOrder();
    void frames();
    void badFrames_data();
    void badFrames();
    void images_data();
    void images();
    void linesRoundTrip();
    void badLines_data();
    void badLines();
    void badFailure();
    void tidyLine_data();
    void tidyLine();
    void models_data();
    void models();
    void modelForEveryLanguage();
};

void TestScreenText::readingOrder_data()
{
    QTest::addColumn<LineList>("lines");
    QTest::addColumn<QString>("expected");
    // Boxes: x, y (bottom), width, height in the unit square, y growing upward.
    QTest::newRow("none") << LineList{} << QString();
    // The middles are at 0.55 and 0.59, so 0.04 apart where half the height is 0.05.
    QTest::newRow("overlap over half the smaller height: one line, left part first")
        << LineList{line("right", 0.5, 0.50, 0.4, 0.10), line("left", 0.1, 0.54, 0.3, 0.10)} << QStringLiteral("left\nright");
    // The middles are 0.125 apart, exactly half of 0.25. These numbers are exact in binary, so the
    // row tests the limit itself and not a rounding error.
    QTest::newRow("middles exactly half the smaller height apart: still one line")
        << LineList{line("right", 0.5, 0.5, 0.4, 0.25), line("left", 0.1, 0.625, 0.3, 0.25)} << QStringLiteral("left\nright");
    // 0.06 apart against a limit of 0.05.
    QTest::newRow("a little more than half apart: two lines, higher first")
        << LineList{line("lower", 0.1, 0.50, 0.4, 0.10), line("higher", 0.6, 0.56, 0.3, 0.10)} << QStringLiteral("higher\nlower");
    QTest::newRow("clearly different heights: top to bottom whatever the x")
        << LineList{line("bottom", 0.0, 0.1, 0.3, 0.1), line("top", 0.7, 0.8, 0.3, 0.1), line("middle", 0.4, 0.45, 0.2, 0.1)}
        << QStringLiteral("top\nmiddle\nbottom");
    // Both middles are at 0.50, so this is one line and the left box leads.
    QTest::newRow("a small word beside a tall one: the smaller height decides")
        << LineList{line("tall", 0.5, 0.30, 0.2, 0.40), line("small", 0.1, 0.47, 0.1, 0.06)} << QStringLiteral("small\ntall");
    // The small word's middle is at 0.63, 0.13 above the tall one's, against a limit of 0.03. It
    // now comes first for being higher, not for being on the left.
    QTest::newRow("a small word beside a tall one, too high for it")
        << LineList{line("tall", 0.5, 0.30, 0.2, 0.40), line("small", 0.1, 0.60, 0.1, 0.06)} << QStringLiteral("small\ntall");
    QTest::newRow("two columns of two lines")
        << LineList{line("b2", 0.5, 0.2, 0.4, 0.1), line("a1", 0.0, 0.6, 0.4, 0.1), line("b1", 0.5, 0.6, 0.4, 0.1), line("a2", 0.0, 0.2, 0.4, 0.1)}
        << QStringLiteral("a1\nb1\na2\nb2");
    // The middles are a 0.55, b 0.51 and c 0.47. Each is within 0.05 of the one before, but c is
    // 0.08 from a and so starts a new line. Chained to b, it would come first as the leftmost.
    QTest::newRow("a drifting chain is measured from the line's first box")
        << LineList{line("c", 0.0, 0.42, 0.2, 0.1), line("a", 0.3, 0.50, 0.2, 0.1), line("b", 0.6, 0.46, 0.2, 0.1)}
        << QStringLiteral("a\nb\nc");
    // Nothing tells the two boxes apart, so the sort has to be stable.
    QTest::newRow("same box twice keeps the recogniser's order")
        << LineList{line("one", 0.1, 0.5, 0.2, 0.1), line("two", 0.1, 0.5, 0.2, 0.1)} << QStringLiteral("one\ntwo");
}

// Boxes on one line are joined by a line break too, so the order alone shows how they were
// grouped.
void TestScreenText::readingOrder()
{
    QFETCH(LineList, lines);
    QFETCH(QString, expected);
    QCOMPARE(ScreenText::joinInReadingOrder(lines), expected);
}

void TestScreenText::frames()
{
    const QByteArray a = frame(Tag::Lines, 7, "abc");
    const QByteArray b = frame(Tag::Failure, 8, QByteArray());
    FrameReader reader(100);
    // With too few bytes the reader gives monostate, which means wait for more and is not an
    // error.
    QVERIFY(std::holds_alternative<std::monostate>(reader.next()));
    // Bytes arrive in pieces of any size.
    const QByteArray stream = a + b;
    // The first frame is 15 bytes, a 12-byte header and "abc", and the second is 12. After 5 and
    // 10 bytes nothing may come out; from 15 on the reader is left alone, so that both frames wait
    // in it and have to come out in order.
    for (qsizetype i = 0; i < stream.size(); i += 5) {
        reader.append(stream.mid(i, 5));
        if (i + 5 < a.size())
            QVERIFY(std::holds_alternative<std::monostate>(reader.next()));
    }
    auto first = reader.next();
    QCOMPARE(std::get<Frame>(first).tag, Tag::Lines);
    QCOMPARE(std::get<Frame>(first).id, 7u);
    QCOMPARE(std::get<Frame>(first).payload, QByteArray("abc"));
    auto second = reader.next();
    QCOMPARE(std::get<Frame>(second).id, 8u);
    QVERIFY(std::get<Frame>(second).payload.isEmpty());
    QVERIFY(std::holds_alternative<std::monostate>(reader.next()));
    // Both frames were taken whole, with no bytes left over to spoil the next one.
    QCOMPARE(reader.buffered(), 0);
}

void TestScreenText::badFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The first four letters stand where the tag belongs and match none.
    QTest::newRow("unknown tag") << QByteArray("HELLO, not a frame at all");
    // One more than the reader's bound of 100, with the header sent alone: the length itself has
    // to be refused, or the reader would go on waiting for the payload.
    QTest::newRow("length over the bound, refused before it arrives") << be32(quint32(Tag::Lines)) + be32(1) + be32(101);
    QTest::newRow("length near 4 GiB") << be32(quint32(Tag::Image)) + be32(1) + be32(0xFFFFFFFFu);
}

void TestScreenText::badFrames()
{
    QFETCH(QByteArray, bytes);
    FrameReader reader(100);
    reader.append(bytes);
    QVERIFY(std::holds_alternative<ProtocolError>(reader.next()));
}

// A picture is its width, its height and then one byte per pixel.
void TestScreenText::images_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::newRow("2 × 1") << be32(2) + be32(1) + QByteArray("\x01\x02", 2) << true;
    QTest::newRow("header cut short") << be32(2) << false;
    // 0 × 5 needs no pixel bytes, so the length fits and only a check of the sides can refuse it.
    QTest::newRow("no pixels") << be32(0) + be32(5) << false;
    // Brings as many bytes as its size calls for, so that the bound on the side is what refuses
    // it.
    QTest::newRow("side over the bound") << be32(maxImageSide + 1) + be32(1) + QByteArray(int(maxImageSide + 1), 'x') << false;
    QTest::newRow("a pixel short") << be32(2) + be32(2) + QByteArray("abc") << false;
    QTest::newRow("a pixel too many") << be32(1) + be32(1) + QByteArray("ab") << false;
    // The product is 2^32, which wraps to 0 in 32 bits and would then agree with the missing
    // pixels.
    QTest::newRow("sizes whose product overflows 32 bits") << be32(65536) + be32(65536) << false;
}

void TestScreenText::images()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    const auto decoded = decodeImage(payload);
    QCOMPARE(std::holds_alternative<QImage>(decoded), valid);
    if (valid) {
        // The size and level checked are those of the table's one valid row; another valid row
        // would need expectations of its own. QImage pads each row to 4 bytes, so two bytes of
        // this one must not be sent.
        const QImage image = std::get<QImage>(decoded);
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(image.pixelColor(1, 0).red(), 2);
        // Rows are packed whatever the image's own padding.
        QCOMPARE(encodeImage(image), payload);
    }
}

void TestScreenText::linesRoundTrip()
{
    // An empty text and a box filling the whole square are both at the edge of what is allowed and
    // have to pass.
    const QList<Line> lines = {{QStringLiteral("今天 OK"), QRectF(0.1, 0.25, 0.5, 0.125)}, {QString(), QRectF(0, 0, 1, 1)}};
    const auto decoded = decodeLines(encodeLines(lines));
    QCOMPARE(std::get<QList<Line>>(decoded), lines);
    // A count of 0 is a valid answer, whereas a payload without even a count is refused below.
    QVERIFY(std::get<QList<Line>>(decodeLines(be32(0))).isEmpty());
}

void TestScreenText::badLines_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("count over the bound") << be32(maxLines + 1);
    QTest::newRow("count higher than the lines sent") << be32(2) + rawLine(0, 0, 1, 1, "a");
    QTest::newRow("box cut short") << be32(1) + be64(0.1) + be64(0.1);
    QTest::newRow("text cut short") << be32(1) + rawLine(0, 0, 1, 1, "abc", 10);
    // The text starts at byte 40, and 40 + 0xFFFFFFFF wraps to 39 in 32 bits, so an end worked out
    // that way would seem to fit.
    QTest::newRow("text length over 4 GiB") << be32(1) + rawLine(0, 0, 1, 1, "abc", 0xFFFFFFFFu);
    // 0xC3 opens a two-byte character whose second byte is missing.
    QTest::newRow("not UTF-8") << be32(1) + rawLine(0, 0, 1, 1, QByteArray("a\xc3", 2));
    // A slash written in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("overlong UTF-8") << be32(1) + rawLine(0, 0, 1, 1, QByteArray("\xc0\xaf", 2));
    // Comparisons with NaN are false, so a check that only looks for values out of range would let
    // it through.
    QTest::newRow("not a number") << be32(1) + rawLine(std::nan(""), 0, 1, 1, "a");
    QTest::newRow("infinite") << be32(1) + rawLine(0, 0, INFINITY, 1, "a");
    QTest::newRow("negative") << be32(1) + rawLine(-0.5, 0, 0.2, 0.2, "a");
    // Each number is within 0 to 1 and only the sum, 1.2, is not; the next row does the same
    // upward with 1.1.
    QTest::newRow("past the right edge") << be32(1) + rawLine(0.6, 0, 0.6, 0.2, "a");
    QTest::newRow("past the top") << be32(1) + rawLine(0, 0.9, 0.2, 0.2, "a");
    QTest::newRow("bytes after the last line") << be32(1) + rawLine(0, 0, 1, 1, "a") + "x";
}

void TestScreenText::badLines()
{
    QFETCH(QByteArray, payload);
    QVERIFY(std::holds_alternative<ProtocolError>(decodeLines(payload)));
}

// 0xFF never occurs in UTF-8, so the text of a failure is checked as strictly as that of a line.
void TestScreenText::badFailure()
{
    QCOMPARE(std::get<QString>(decodeFailure(encodeFailure(QStringLiteral("模型 missing")))), QStringLiteral("模型 missing"));
    QVERIFY(std::holds_alternative<ProtocolError>(decodeFailure(QByteArray("\xff", 1))));
}

void TestScreenText::tidyLine_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces between Han characters go") << QStringLiteral("今 天  天气") << QStringLiteral("今天天气");
    // The space after the comma goes as well as the one before it.
    QTest::newRow("and before Chinese punctuation") << QStringLiteral("好 ， 走 。") << QStringLiteral("好，走。");
    QTest::newRow("spaces around Latin words stay") << QStringLiteral("选择 OpenAI 服务") << QStringLiteral("选择 OpenAI 服务");
    QTest::newRow("runs of white space become one") << QStringLiteral("two   words\there") << QStringLiteral("two words here");
    QTest::newRow("kana close up too") << QStringLiteral("こ ん に ち は") << QStringLiteral("こんにちは");
    // Korean separates words by spaces, so closing them up would change the text.
    QTest::newRow("Korean keeps its spaces") << QStringLiteral("안녕 하세요") << QStringLiteral("안녕 하세요");
    QTest::newRow("ends trimmed") << QStringLiteral("  line\n") << QStringLiteral("line");
}

void TestScreenText::tidyLine()
{
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(Engine::tidyLine(raw), expected);
}

void TestScreenText::models_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("chosen");
    // "osd" is installed but is not a choice, and Chinese comes before English whatever the
    // installed order.
    QTest::newRow("default install") << QStringList{"eng", "chi_sim", "osd"} << QStringList{"chi_sim", "eng"};
    QTest::newRow("traditional before Japanese") << QStringList{"jpn", "chi_tra", "eng"} << QStringList{"chi_tra", "eng"};
    QTest::newRow("English alone") << QStringList{"eng"} << QStringList{"eng"};
    // Without English a single model is taken, not both.
    QTest::newRow("no English") << QStringList{"fra", "deu"} << QStringList{"fra"};
    // Nothing usable gives an empty list, the same as nothing installed.
    QTest::newRow("nothing of the list") << QStringList{"osd", "equ"} << QStringList{};
    QTest::newRow("nothing") << QStringList{} << QStringList{};
}

void TestScreenText::models()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, chosen);
    QCOMPARE(Engine::chooseModels(installed), chosen);
}

void TestScreenText::modelForEveryLanguage()
{
    const QStringList list = Engine::preferenceList();
    QCOMPARE(list.first(), QStringLiteral("zh-Hans"));
    // Pinned, so a language added to the list needs this number raised and a model in modelFor(),
    // or the loop below fails.
    QCOMPARE(list.size(), 14);
    for (const QString &language : list)
        QVERIFY2(!Engine::modelFor(language).isEmpty(), qPrintable(language));
    QCOMPARE(Engine::modelFor(QStringLiteral("pt-BR")), QStringLiteral("por"));
    // An unknown language gives an empty name, which is what the loop above relies on to find a
    // gap.
    QVERIFY(Engine::modelFor(QStringLiteral("xx-XX")).isEmpty());
}

// No window system is needed: QImage and QRectF work without a QGuiApplication, and nothing here
// draws text.
QTEST_GUILESS_MAIN(TestScreenText)
#include "tst_screentext.moc"
