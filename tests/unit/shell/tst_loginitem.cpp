/*
 * Tests the autostart entry that launches the program at login. Executable paths are passed in as
 * plain strings, so installed copies, build trees and downloads can be imitated without such files
 * existing. The tests go from judging a path, through the one-time automatic enabling that depends
 * on that judgement, to the text of the desktop entry and a failed write. Settings, entry file and
 * log are reached through a TestEnvironment that is renewed for each test.
 */
#include "shell/loginitem.h"

#include "core/settingsstore.h"
#include "settings/preferences.h"
#include "testenvironment.h"

#include <buildconfig.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

class TestLoginItem : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    // Runs before each data row as well, so neither the once-only flag nor an entry file from one
    // row can influence the next.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Pairs a path with whether it counts as installed. The build's own folders come from
    // BuildConfig, so those two rows follow the configuration in use.
    void installedCopies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("installed");
        QTest::newRow("install folder of the build") << QString::fromLatin1(BuildConfig::installBinDir) + QStringLiteral("/tavrin") << true;
        QTest::newRow("system package") << "/usr/bin/tavrin" << true;
        QTest::newRow("local install") << "/usr/local/bin/tavrin" << true;
        // Accepted because it lies under the home folder that the test passes in, /home/ann.
        QTest::newRow("user's bin") << "/home/ann/.local/bin/tavrin" << true;
        QTest::newRow("under /opt") << "/opt/tavrin/bin/tavrin" << true;
        QTest::newRow("build tree") << QString::fromLatin1(BuildConfig::buildDir) + QStringLiteral("/src/app/tavrin") << false;
        QTest::newRow("unpacked download") << "/home/ann/Downloads/tavrin-0.2.0-linux-x86_64/bin/tavrin" << false;
        QTest::newRow("temporary folder") << "/tmp/tavrin" << false;
        // Guards against a bare prefix test: the string begins with /usr/bin, but the folder is a
        // different one.
        QTest::newRow("looks like /usr but is not") << "/usr/bin-old/tavrin" << false;
        // Resolves to /home/ann/tavrin, so the dots must be worked out before the path is compared
        // with /opt.
        QTest::newRow("dot-dot out of /opt") << "/opt/../home/ann/tavrin" << false;
    }

    void installedCopies()
    {
        QFETCH(QString, path);
        QFETCH(bool, installed);
        QCOMPARE(LoginItem::isInstalledCopy(path, QStringLiteral("/home/ann")), installed);
    }

    // "registered" is the expected state of the entry after the first call, "flagAfter" that of
    // the once-only flag.
    void enableOnce_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("alreadyOnce");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("flagAfter");
        QTest::newRow("first launch of an installed copy") << "/usr/bin/tavrin" << false << true << true;
        // The flag must stay false here. If a development run used it up, an installed copy
        // started later would no longer enable itself.
        QTest::newRow("first launch from the build tree")
            << QString::fromLatin1(BuildConfig::buildDir) + QStringLiteral("/src/app/tavrin") << false << false << false;
        QTest::newRow("first launch from a download") << "/home/ann/Downloads/tavrin/tavrin" << false << false << false;
        // With the flag already set, the missing entry is taken as the user's choice and is not
        // created again.
        QTest::newRow("installed, already done once (user turned it off)") << "/usr/bin/tavrin" << true << false << true;
    }

    void enableOnce()
    {
        QFETCH(QString, executable);
        QFETCH(bool, alreadyOnce);
        QFETCH(bool, registered);
        QFETCH(bool, flagAfter);
        if (alreadyOnce)
            QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::loginItemEnabledOnce, true));
        LoginItem::enableOnce(executable, QStringLiteral("/home/ann"));
        QCOMPARE(QFile::exists(LoginItem::entryPath()), registered);
        QCOMPARE(LoginItem::isEnabled(), registered);
        QCOMPARE(Preferences::loginItemEnabledOnce(), flagAfter);
        // A second launch changes nothing more.
        LoginItem::set(false, executable);
        // The entry has just been switched off. In the first row the flag now blocks a new entry;
        // in the build and download rows the path still does not qualify.
        LoginItem::enableOnce(executable, QStringLiteral("/home/ann"));
        QVERIFY(!QFile::exists(LoginItem::entryPath()));
    }

    void entryIsAnAutostartFileOfTheApplicationId()
    {
        QCOMPARE(LoginItem::entryPath(), m_env->configHome() + QStringLiteral("/autostart/") + QLatin1String(BuildConfig::appId)
                                             + QStringLiteral(".desktop"));
        LoginItem::set(true, QStringLiteral("/usr/bin/tavrin"));
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The first check pins the group header to the very start of the file. The next two
        // include the newlines on both sides, so they match whole lines and not part of a longer
        // one.
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=\"/usr/bin/tavrin\"\n"));
        LoginItem::set(false, QStringLiteral("/usr/bin/tavrin"));
        QVERIFY(!LoginItem::isEnabled());
        LoginItem::set(false, QStringLiteral("/usr/bin/tavrin")); // nothing to remove: no failure
    }

    void execLineQuotesWhatTheDesktopWouldExpand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("space") << "/opt/my apps/tavrin" << QByteArray("Exec=\"/opt/my apps/tavrin\"");
        // Two layers of escaping add up. Quoting the argument turns $ into \$ and the quote into
        // \", then the rules for string values double each backslash. The file therefore holds
        // /opt/\\$x\\"y/tavrin between the outer quotes; the C++ literal doubles the backslashes
        // once more.
        QTest::newRow("dollar and quote") << "/opt/$x\"y/tavrin" << QByteArray("Exec=\"/opt/\\\\$x\\\\\"y/tavrin\"");
        // A launcher would replace %u with a URL, so a literal percent sign has to be written as
        // %%.
        QTest::newRow("field code") << "/opt/100%u/tavrin" << QByteArray("Exec=\"/opt/100%%u/tavrin\"");
    }

    void execLineQuotesWhatTheDesktopWouldExpand()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, exec);
        // Works on the returned text alone; no entry is written to disk.
        const QByteArray entry = LoginItem::desktopEntry(path);
        QVERIFY2(entry.contains("\n" + exec + "\n"), entry.constData());
    }

    void failureIsOnlyLogged()
    {
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::debugCaret, true));
        // A file where the autostart folder should be.
        QFile blocker(m_env->configHome() + QStringLiteral("/autostart"));
        // The parent folder must exist before the blocking file can be created. With a plain file
        // named "autostart" in place, no folder of that name can be made and the entry has nowhere
        // to go.
        QDir().mkpath(m_env->configHome());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Nothing is returned or thrown to the caller here; the failure shows only in isEnabled()
        // and in the log line checked below.
        LoginItem::set(true, QStringLiteral("/usr/bin/tavrin"));
        QVERIFY(!LoginItem::isEnabled());
        QFile log(m_env->stateHome() + QStringLiteral("/tavrin/caret.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("login item register failed: "));
    }
};

QTEST_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
