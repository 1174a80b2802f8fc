/*
 * Runs the update command inside the test process against a local release server, then compares
 * its printed text, its exit code and the version left in the installed tree. Before each test,
 * init() builds a new work folder, a new server and a 1.0.0 tree, and points m_config at them. A
 * test then calls publish() if the server should offer a release, adjusts m_config if needed, and
 * calls run(), which passes m_config to the command and captures what it prints.
 */
#include "fakehttpserver.h"
#include "testenvironment.h"
#include "testtls.h"
#include "updatetesthelpers.h"

#include "cli/cli.h"
#include "core/network.h"
#include "updates/installtree.h"
#include "updates/updateconfig.h"
#include "updates/updates.h"
#include "updates/updatetexts.h"

#include "core/settingsstore.h"
#include "core/strings.h"

#include <buildconfig.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace Updates;

namespace {

/// What a command printed on standard output.
class CapturedOutput final
{
public:
    // Redirects at descriptor level, so everything written to standard output lands in the file,
    // whichever API wrote it. The redirect lasts until text() is called, so each object needs
    // exactly one call to it.
    CapturedOutput()
    {
        m_file.open();
        // Text already buffered goes to the real output first; otherwise it would be flushed into
        // the file later and counted as the command's.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    QString text()
    {
        // Buffered output must reach the file before the descriptor is switched back, or the end
        // of the text would go to the terminal.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        // A second QFile starts reading at offset 0, while m_file shares its offset with the
        // redirected output and stands at the end of what was written.
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

/// `tavrin update`: the alerts' words on the terminal, exit codes.
class TestUpdateCli final : public QObject
{
    Q_OBJECT

    MinisignKey m_key;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<ReleaseServer> m_server;
    QString m_root;
    Config m_config;

    // Reads m_config at the time of the call, so a test that needs other settings must assign them
    // first.
    int run(const QStringList &args, QString *printed)
    {
        CapturedOutput capture;
        const int code = Cli::updateCommand(args, m_config);
        *printed = capture.text();
        return code;
    }

    // Packs a release tree of the given version and offers it as t.tar.gz. With signedRelease
    // false the server gets a null key, which gives the unsigned release that
    // failedInstallExitsNonZero() needs.
    void publish(const QString &version, bool signedRelease)
    {
        const QString tree = writeReleaseTree(m_work->filePath(QStringLiteral("new")), version, QString::fromUtf8(BuildConfig::appId));
        const QString archive = m_work->filePath(QStringLiteral("new.tar.gz"));
        QVERIFY(tarTree(tree, QStringLiteral("tavrin-") + version, archive));
        m_server->publish(archive, version, QStringLiteral("t.tar.gz"), signedRelease ? &m_key : nullptr, QStringLiteral("version:") + version);
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Qt's network threads end while the application object still exists.
        Network::releaseShared();
    }

    // Runs once, before any server is created. One key serves the whole run, and if it is invalid
    // the failure here stops all the tests.
    void initTestCase()
    {
        TestTls::trustInThisProcess();
        QVERIFY(m_key.isValid());
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The texts compared are the English ones, whatever the system speaks.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        m_work = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<ReleaseServer>();
        QVERIFY(m_server->listen());
        // The tree sits alone in its parent folder "apps", so a test can list that folder to find
        // anything an install left beside it.
        m_root = writeReleaseTree(m_work->filePath(QStringLiteral("apps/tavrin")), QStringLiteral("1.0.0"), QString::fromUtf8(BuildConfig::appId));
        Config c = m_server->config();
        c.publicKey = m_key.publicKeyLine();
        c.installRoot = m_root;
        c.tempDir = m_work->filePath(QStringLiteral("tmp"));
        QDir().mkpath(c.tempDir);
        m_config = c;
    }

    // Releases in reverse order of creation: the server first, then the folder holding the archive
    // and tree, then the environment.
    void cleanup()
    {
        m_server.reset();
        m_work.reset();
        m_env.reset();
    }

    // Qt Test calls this before init(), when no server exists, so the release page address carries
    // %1 in place of the port.
    void checkSaysWhatTheAlertsSay_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("newer") << "2.0.0" << 0
                               << QStringList{QStringLiteral("Tavrin 2.0.0 is available"), L::updateAvailableNote(QStringLiteral("1.0.0"))};
        QTest::newRow("current") << "1.0.0" << 0 << QStringList{QStringLiteral("Tavrin 1.0.0 is up to date")};
        QTest::newRow("offline") << "" << 1
                                 << QStringList{QStringLiteral("Couldn't check for updates"),
                                                QStringLiteral("Check your connection, or see the latest release on GitHub."),
                                                QStringLiteral("Release page: https://127.0.0.1:%1/owner/tavrin/releases/latest")};
    }

    void checkSaysWhatTheAlertsSay()
    {
        QFETCH(QString, published);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        // An empty version leaves the server running with no release on it, which is how the
        // "offline" row makes the check fail.
        if (!published.isEmpty())
            publish(published, true);
        QString printed;
        QCOMPARE(run({QStringLiteral("check")}, &printed), code);
        for (QString &line : lines)
            line = line.arg(m_server->port());
        // Compares the whole output, so an extra line or a missing final newline fails too.
        QCOMPARE(printed, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(InstallTree::readMetadata(m_root)->version, QStringLiteral("1.0.0"));
    }

    void installFromTheTerminal()
    {
        publish(QStringLiteral("2.0.0"), true);
        QString printed;
        QCOMPARE(run({QStringLiteral("install"), QStringLiteral("--no-restart")}, &printed), 0);
        // Only the ending is fixed, which leaves room for other lines printed before it.
        QVERIFY2(printed.endsWith(QStringLiteral("Installed Tavrin 2.0.0.\n")), qPrintable(printed));
        QCOMPARE(InstallTree::readMetadata(m_root)->version, QStringLiteral("2.0.0"));
    }

    void failedInstallExitsNonZero()
    {
        publish(QStringLiteral("2.0.0"), false);
        QString printed;
        QCOMPARE(run({QStringLiteral("install"), QStringLiteral("--no-restart")}, &printed), 1);
        QVERIFY2(printed.contains(QStringLiteral("The update didn't finish\n") + L::updateFailedNote(QStringLiteral("The new version has no signature, so it wasn't installed."))),
                 qPrintable(printed));
        QVERIFY(printed.contains(QStringLiteral("Release page: ")));
        QCOMPARE(InstallTree::readMetadata(m_root)->version, QStringLiteral("1.0.0"));
    }

    void failedInstallCleansUpAndSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("temporary folder full") << "full";
        QTest::newRow("digest differs") << "digest";
    }

    void failedInstallCleansUpAndSaysWhy()
    {
        QFETCH(QString, kind);
        publish(QStringLiteral("2.0.0"), true);
        // Destroyed when the test returns, before cleanup() removes the work folder that contains
        // its mount path.
        std::unique_ptr<SmallVolume> volume;
        QString reason;
        Config c = m_config;
        if (kind == QLatin1String("full")) {
            volume = std::make_unique<SmallVolume>(m_work->filePath(QStringLiteral("small")), 1 << 20);
            if (!volume->isMounted())
                QSKIP("mounting a small tmpfs needs root");
            QVERIFY(volume->fillLeaving(200));
            c.tempDir = volume->path();
            reason = UpdateTexts::noSpace(volume->path());
        } else {
            // Both addresses serve other bytes of the same size.
            FakeHttpServer::Reply other;
            // The size stays equal, so a 5000-byte archive is replaced by 5000 'x' characters and
            // only the content can give the download away.
            other.body = QByteArray(int(QFileInfo(m_work->filePath(QStringLiteral("new.tar.gz"))).size()), 'x');
            m_server->route(ReleaseServer::downloadPath(QStringLiteral("t.tar.gz")), other);
            m_server->route(ReleaseServer::fallbackPath(QStringLiteral("2.0.0"), QStringLiteral("t.tar.gz")), other);
            reason = UpdateTexts::digestMismatch();
        }
        m_config = c;
        QString printed;
        QCOMPARE(run({QStringLiteral("install"), QStringLiteral("--no-restart")}, &printed), 1);
        QVERIFY2(printed.contains(L::updateFailedNote(reason)), qPrintable(printed));
        // Hidden entries are listed as well, so a leftover with a leading dot in the parent folder
        // below would also be noticed.
        QCOMPARE(QDir(c.tempDir).entryList({QStringLiteral("tavrin-update-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(QDir(m_work->filePath(QStringLiteral("apps"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("tavrin")});
        QCOMPARE(InstallTree::readMetadata(m_root)->version, QStringLiteral("1.0.0"));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown") << QStringList{QStringLiteral("upgrade")};
        QTest::newRow("option of install on check") << QStringList{QStringLiteral("check"), QStringLiteral("--no-restart")};
        QTest::newRow("status with extra") << QStringList{QStringLiteral("status"), QStringLiteral("x")};
    }

    // Expects the usage exit code and no request at the server: wrong arguments must be refused
    // before any network traffic.
    void usage()
    {
        QFETCH(QStringList, args);
        QString printed;
        QCOMPARE(run(args, &printed), Cli::exitUsage);
        QVERIFY(m_server->requestedPaths().isEmpty());
    }
};

// Needs no display, since this main creates a QCoreApplication. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUpdateCli)
#include "tst_updatecli.moc"
