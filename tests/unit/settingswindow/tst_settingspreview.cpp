// `tavrin preview settings`: the settings window's pages as pictures, from a private profile.
#include "processrun.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built program as a child process and judges it from outside: its exit code, the size of
// its picture and what it leaves in the config folder.
class TestSettingsPreview : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    int run(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Neither a platform plugin nor an X display is inherited from the test run, so the
        // command has to manage without them.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        // Points into the temporary folder, where renders() can see whether settings were written.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        return runProgram(QStringLiteral(TAVRIN_BINARY_PATH), QStringList{QStringLiteral("preview"), QStringLiteral("settings")} + args, env)
            .exitCode;
    }

private Q_SLOTS:
    void renders_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QSize>("size"); // device pixels
        // Both spellings of the permissions page, as `tavrin settings --page` takes them.
        for (const char *page : {"ai", "usage", "shortcuts", "permission", "permissions", "general"})
            QTest::addRow("%s", page) << QStringList{QStringLiteral("--page"), QString::fromLatin1(page)} << QSize(1360, 920);
        for (const char *state : {"checking", "works", "rejected", "recording"})
            QTest::addRow("%s", state) << QStringList{QStringLiteral("--state"), QString::fromLatin1(state)} << QSize(1360, 920);
        // At scale 1 the picture is 680 by 460. The other rows pass no scale and expect 1360 by
        // 920, twice that each way.
        QTest::newRow("chinese, dark, 1x") << QStringList{QStringLiteral("--lang"), QStringLiteral("zh"), QStringLiteral("--dark"),
                                                          QStringLiteral("--scale"), QStringLiteral("1")}
                                           << QSize(680, 460);
    }

    void renders()
    {
        QFETCH(QStringList, args);
        QFETCH(QSize, size);
        // The row name becomes the file name, so rows do not overwrite each other: "chinese, dark,
        // 1x" gives chinese,_dark,_1x.png.
        const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
                                           + QStringLiteral(".png"));
        QCOMPARE(run(args + QStringList{QStringLiteral("--out"), out}), 0);
        const QImage image(out);
        QCOMPARE(image.size(), size);
        // The user's own settings are never read or written.
        QVERIFY(!QDir(m_dir.filePath(QStringLiteral("config/tavrin"))).exists());
    }

    void rejectsBadArguments()
    {
        // An unknown page, an option without its value and an unknown state must all end with the
        // same exit code.
        QCOMPARE(run({QStringLiteral("--page"), QStringLiteral("nope"), QStringLiteral("--out"), m_dir.filePath(QStringLiteral("x.png"))}), 64);
        QCOMPARE(run({QStringLiteral("--page")}), 64);
        QCOMPARE(run({QStringLiteral("--state"), QStringLiteral("hover"), QStringLiteral("--out"), m_dir.filePath(QStringLiteral("x.png"))}), 64);
    }
};

// No application object is needed, since the drawing happens in the child.
QTEST_APPLESS_MAIN(TestSettingsPreview)
#include "tst_settingspreview.moc"
