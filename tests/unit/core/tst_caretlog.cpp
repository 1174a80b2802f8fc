/*
 * Checks CaretLog by sending notes through CaretLog::note and looking at what comes out: lines in
 * the log file, notes held by a Capture, and messages passed on to the Qt message handler. Tests
 * that expect a file first create a TestEnvironment and store debugCaret as true, because without
 * that switch no file appears. An outer capture is opened before each test; further captures and
 * handlers nest inside a test and are closed in reverse order by block scope.
 */
#include "core/caretlog.h"
#include "core/settingsstore.h"
#include "platform/workspace.h"
#include "testenvironment.h"
#include "text/frontmostname.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {
// Answers from the public field, so a test can change the application in front between two notes.
// An empty optional means that nothing is in front.
class StubWorkspace final : public platform::Workspace
{
public:
    std::optional<platform::RunningApplication> front;
    std::optional<platform::RunningApplication> frontmostApplication() const override { return front; }
};

// Every message that reaches the handler installed before a capture, while it is in place.
QStringList g_seen;
// A QtMessageHandler is a plain function pointer, so the lambda can't capture anything and the
// messages go to a global list. The destructor puts the former handler back, so an object of this
// type has to end before one installed earlier does.
struct SeeEverything {
    QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { g_seen << message; });
    // The member initialiser has already installed the handler here; clearing drops what an
    // earlier data row left in the global.
    SeeEverything() { g_seen.clear(); }
    ~SeeEverything() { qInstallMessageHandler(before); }
};

// A file that can't be opened gives an empty list, just like an empty file, so compare the size
// before indexing into the result.
QStringList lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestCaretLog : public QObject
{
    Q_OBJECT

    // Each test starts the log afresh, as at launch.
    std::optional<CaretLog::Capture> m_log;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so the last note of one row
    // can't make the first note of the next count as a repeat.
    void init() { m_log.emplace(CaretLog::Capture::Echo::on); }
    // Runs after a failed check too, so no capture outlives its test.
    void cleanup() { m_log.reset(); }

    void switchedOffWritesNothing()
    {
        TestEnvironment env;
        // The key isn't stored yet, so this covers the default; the second half covers a stored
        // false.
        CaretLog::note(QStringLiteral("read: accessibility"));
        QVERIFY(!QFile::exists(CaretLog::logFilePath()));
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), false));
        CaretLog::note(QStringLiteral("read: accessibility"));
        QVERIFY(!QFile::exists(CaretLog::logFilePath()));
    }

    void fileLivesUnderXdgStateHome()
    {
        TestEnvironment env;
        QCOMPARE(CaretLog::logFilePath(), env.stateHome() + QStringLiteral("/tavrin/caret.log"));
    }

    void onlyTheUserReadsIt()
    {
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        // With this mask an ordinary create would give 0644 for the file and 0755 for the folder,
        // so the stricter modes below can only come from the log's own code. The mask belongs to
        // the whole process and is put back before any check can return early.
        const mode_t previous = ::umask(022);
        CaretLog::note(QStringLiteral("shortcut pressed (#1)"));
        ::umask(previous);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(CaretLog::logFilePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(env.stateHome() + QStringLiteral("/tavrin")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    void repeatsAreDropped_data()
    {
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("written");
        const QString a = QStringLiteral("A"), b = QStringLiteral("B");
        QTest::newRow("same note thrice") << QStringList{a, a, a} << QStringList{a};
        // Only a repeat of the note just before is dropped: the second A follows B and is written
        // again.
        QTest::newRow("A B A") << QStringList{a, b, a} << QStringList{a, b, a};
        // An empty note leaves no line at all, not even one with a bare time stamp.
        QTest::newRow("empty note first") << QStringList{QString(), a} << QStringList{a};
    }
    void repeatsAreDropped()
    {
        QFETCH(QStringList, notes);
        QFETCH(QStringList, written);
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        for (const QString &n : notes)
            CaretLog::note(n);
        // In "2026-01-02 03:04:05 +0000 ? A" the fields 0 to 3 are date, time, offset and
        // application, so section 4 onward is the note, with any spaces of its own.
        QStringList got;
        for (const QString &line : lines(CaretLog::logFilePath()))
            got << line.section(QLatin1Char(' '), 4);
        QCOMPARE(got, written);
    }

    void lineNamesTimeAndFrontmostApplication()
    {
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        StubWorkspace ws;
        // The name is looked up at each note, not here: ws.front changes later and the second line
        // must show it.
        CaretLog::setFrontmostApplication(frontmostApplicationName(ws));
        CaretLog::note(QStringLiteral("nobody in front"));
        ws.front = platform::RunningApplication{4242, QStringLiteral("org.xfce.mousepad"), 7};
        CaretLog::note(QStringLiteral("AX read: 5 chars, role AXTextArea"));
        // Detaches the lookup while ws still exists, as it reads from that local object.
        CaretLog::setFrontmostApplication({});

        const QStringList got = lines(CaretLog::logFilePath());
        QCOMPARE(got.size(), 2);
        static const QRegularExpression format(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000 (\S+) (.*)$)"));
        const auto first = format.match(got.at(0));
        const auto second = format.match(got.at(1));
        QVERIFY2(first.hasMatch(), qPrintable(got.at(0)));
        QVERIFY2(second.hasMatch(), qPrintable(got.at(1)));
        QCOMPARE(first.captured(1), QStringLiteral("?"));
        QCOMPARE(second.captured(1), QStringLiteral("org.xfce.mousepad"));
        QCOMPARE(second.captured(2), QStringLiteral("AX read: 5 chars, role AXTextArea"));
        // The first 19 characters are date and time without the offset. fromString takes them as
        // local time; setTimeSpec then relabels them without shifting the digits.
        QDateTime stamp = QDateTime::fromString(got.at(1).left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        stamp.setTimeSpec(Qt::UTC); // the stamp is UTC whatever the machine's zone
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    }

    void switchSeenAtOnceWhenAnotherProcessFlipsIt()
    {
        TestEnvironment env;
        // A second store on the same file plays the other process: nothing is written through
        // SettingsStore::standard(), so a value cached there would show up as a wrong line count.
        SettingsStore cli(env.settingsFile());
        QVERIFY(cli.setBoolean(QStringLiteral("debugCaret"), true));
        CaretLog::note(QStringLiteral("one"));
        QVERIFY(cli.setBoolean(QStringLiteral("debugCaret"), false));
        CaretLog::note(QStringLiteral("two"));
        QCOMPARE(lines(CaretLog::logFilePath()).size(), 1);
    }

    void notesFromManyThreadsNeverInterleave()
    {
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        // Four threads with 50 notes each make 200 lines. The numbers keep notes from being
        // dropped as repeats, and the 200 trailing x's show up a line that was cut or mixed with
        // another.
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t] {
                for (int i = 0; i < 50; ++i)
                    CaretLog::note(QStringLiteral("thread %1 note %2 ").arg(t).arg(i) + QString(200, QLatin1Char('x')));
            });
            threads.last()->start();
        }
        for (QThread *th : threads) {
            // Deleting a QThread that still runs aborts the program, so the wait must succeed
            // before the delete.
            QVERIFY(th->wait(30000));
            delete th;
        }
        const QStringList got = lines(CaretLog::logFilePath());
        QCOMPARE(got.size(), 200);
        for (const QString &line : got)
            QVERIFY2(line.endsWith(QString(200, QLatin1Char('x'))), qPrintable(line));
    }

    void captureKeepsTheNotesAndHandsOnTheRest_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::newRow("echo off") << false;
        QTest::newRow("echo on") << true;
    }
    void captureKeepsTheNotesAndHandsOnTheRest()
    {
        QFETCH(bool, echo);
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_log.reset();
        // Written with no capture in place, this becomes the log's last note, which the capture
        // below has to forget.
        CaretLog::note(QStringLiteral("again"));
        QStringList seen;
        {
            SeeEverything handler;
            {
                CaretLog::Capture capture(echo ? CaretLog::Capture::Echo::on : CaretLog::Capture::Echo::off);
                // Kept although it repeats the last note: the capture starts the log afresh.
                CaretLog::note(QStringLiteral("again"));
                qInfo("not a note");
                // take() hands over the notes and empties the capture, so the second call finds
                // nothing. The qInfo text is no note and isn't among them.
                QCOMPARE(capture.take(), QStringList{QStringLiteral("again")});
                QCOMPARE(capture.take(), QStringList());
            }
            // The inner capture has ended, so this note reaches the handler whether echo was on or
            // off.
            CaretLog::note(QStringLiteral("after"));
            seen = g_seen;
        }
        const QStringList handedOn = echo ? QStringList{QStringLiteral("again"), QStringLiteral("not a note"), QStringLiteral("after")}
                                          : QStringList{QStringLiteral("not a note"), QStringLiteral("after")};
        QCOMPARE(seen, handedOn);
        // The lines are "again", "again" and "after"; the qInfo text goes to the handler but not
        // to the file.
        QCOMPARE(lines(CaretLog::logFilePath()).size(), 3);
    }

    void theInnerCaptureSeesTheNotesFirst_data()
    {
        QTest::addColumn<bool>("innerEcho");
        QTest::newRow("inner echo off") << false;
        QTest::newRow("inner echo on") << true;
    }
    void theInnerCaptureSeesTheNotesFirst()
    {
        QFETCH(bool, innerEcho);
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        QStringList inner;
        {
            // This form hands each note to a callback instead of storing it for take(). The
            // callback refers to inner, which is declared outside the block and so outlives the
            // capture.
            CaretLog::Capture capture([&inner](const QString &note) { inner << note; },
                                      innerEcho ? CaretLog::Capture::Echo::on : CaretLog::Capture::Echo::off);
            CaretLog::note(QStringLiteral("inside"));
        }
        CaretLog::note(QStringLiteral("outside"));
        QCOMPARE(inner, QStringList{QStringLiteral("inside")});
        // Without echo the inner capture swallows "inside", and m_log, opened earlier by init(),
        // sees only what comes after the block.
        const QStringList outer = innerEcho ? QStringList{QStringLiteral("inside"), QStringLiteral("outside")}
                                            : QStringList{QStringLiteral("outside")};
        QCOMPARE(m_log->take(), outer);
    }
};

QTEST_GUILESS_MAIN(TestCaretLog)
#include "tst_caretlog.moc"
