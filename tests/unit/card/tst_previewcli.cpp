// `tavrin preview`: pictures of the card and the toolbar without a desktop.
#include "processrun.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built program as a child process and judges it by its exit code, its standard error and
// the picture it writes. Both tests go through run, which takes desktop settings out of the
// child's environment.
class TestPreviewCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renders_data();
    void renders();
    void rejectsBadArguments_data();
    void rejectsBadArguments();

private:
    int run(const QStringList &args, bool withDisplay = false);
    QTemporaryDir m_dir;
    QByteArray m_stderr; ///< of the last run
};

// Returns the exit code, or -1 when the program did not start, crashed or ran out of time; no test
// expects -1, so a failed launch cannot pass. m_stderr is overwritten by each run.
int TestPreviewCli::run(const QStringList &args, bool withDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform plugin chosen for the test run would be inherited by the program; without it the
    // program has to choose for itself.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!withDisplay)
        env.remove(QStringLiteral("DISPLAY"));
    // An empty folder of the test's own, so the user's settings cannot change the pictures.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // as on a machine with no desktop session
    const ProcessRun r = runProgram(QStringLiteral(TAVRIN_BINARY_PATH), QStringList{QStringLiteral("preview")} + args, env);
    m_stderr = r.err;
    return r.exitCode;
}

void TestPreviewCli::renders_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("width"); // device pixels
    // The card's window is 540 points wide: 1080 pixels at 2x, 540 in the row that asks for a
    // scale of 1.
    QTest::newRow("card at 2x") << QStringList{QStringLiteral("card"), QStringLiteral("--lang"), QStringLiteral("zh")} << 1080;
    QTest::newRow("read card with original, pinned, 1x")
        << QStringList{QStringLiteral("card"), QStringLiteral("--mode"), QStringLiteral("read"), QStringLiteral("--original"),
                       QStringLiteral("--pinned"), QStringLiteral("--scale"), QStringLiteral("1")}
        << 540;
    QTest::newRow("error card, opaque") << QStringList{QStringLiteral("card"), QStringLiteral("--state"), QStringLiteral("error"),
                                                       QStringLiteral("--opaque")}
                                        << 1080;
    // A width of 0 means that the width is not checked; renders looks at the height instead.
    QTest::newRow("toolbar") << QStringList{QStringLiteral("toolbar"), QStringLiteral("--mode"), QStringLiteral("read")} << 0;
}

void TestPreviewCli::renders()
{
    QFETCH(QStringList, args);
    QFETCH(int, width);
    // One file per row: "card at 2x" becomes "card_at_2x.png", so a picture left by another row
    // cannot pass for this one.
    const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png"));
    QCOMPARE(run(args + QStringList{QStringLiteral("--out"), out}), 0);
    QCOMPARE(m_stderr, QByteArray()); // nothing but its own output
    const QImage image(out);
    QVERIFY(!image.isNull());
    if (width)
        QCOMPARE(image.width(), width);
    else
        QVERIFY(image.height() == 2 * (32 + 24)); // the 32-point bar with 12 points around it, at 2x
}

// From the third row on there is a valid --out, so that a missing output cannot be the reason for
// the refusal.
void TestPreviewCli::rejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("no output") << QStringList{QStringLiteral("card")};
    QTest::newRow("unknown view") << QStringList{QStringLiteral("window"), QStringLiteral("--out"), QStringLiteral("x.png")};
    QTest::newRow("unknown state") << QStringList{QStringLiteral("card"), QStringLiteral("--state"), QStringLiteral("done"),
                                                  QStringLiteral("--out"), QStringLiteral("x.png")};
    QTest::newRow("unknown language") << QStringList{QStringLiteral("card"), QStringLiteral("--lang"), QStringLiteral("fr"),
                                                     QStringLiteral("--out"), QStringLiteral("x.png")};
    QTest::newRow("scale out of range") << QStringList{QStringLiteral("card"), QStringLiteral("--scale"), QStringLiteral("9"),
                                                       QStringLiteral("--out"), QStringLiteral("x.png")};
}

void TestPreviewCli::rejectsBadArguments()
{
    QFETCH(QStringList, args);
    QCOMPARE(run(args), 64);
    // On a failure the program's own words are printed.
    QVERIFY2(m_stderr.startsWith("usage: tavrin preview") || m_stderr.startsWith("tavrin:"), m_stderr.constData());
}

QTEST_GUILESS_MAIN(TestPreviewCli)
#include "tst_previewcli.moc"
