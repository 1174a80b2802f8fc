#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "settings/keychain.h"
#include "settings/providers.h"
#include "testenvironment.h"

#include <buildconfig.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

const QString gemini = QStringLiteral("gemini-api-key");
const QString deepseek = QStringLiteral("deepseek-api-key");
const QString openai = QStringLiteral("openai-api-key");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

/// The key store against a real Secret Service: gnome-keyring in this test's own D-Bus
/// session, unlocked with a test password.
class TestKeyring : public QObject
{
    Q_OBJECT

private:
    QProcess m_daemon;
    std::unique_ptr<TestEnvironment> m_env;

    /// How many items the keyring holds for `account` of this application, asked through
    /// another client of the Secret Service.
    static int itemCount(const QString &account)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"),
                                                   account, QStringLiteral("server"), QString::fromUtf8(BuildConfig::appId)});
        if (!tool.waitForFinished(10000))
            return -1;
        int count = 0;
        for (const QByteArray &line : tool.readAllStandardOutput().split('\n'))
            count += line.startsWith('[') ? 1 : 0;
        return count;
    }

    static Run tavrin(const QStringList &args, const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSL_CERT_FILE"), FakeAIServer::certificatePath());
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("TAVRIN_BINARY"), args);
        if (!process.waitForStarted(10000))
            return {};
        process.write(input);
        process.closeWriteChannel();
        // Keep this thread's event loop (the local AI server) running meanwhile.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        QVERIFY2(!bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(), "a private session bus");
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        QVERIFY(m_daemon.waitForStarted(10000));
        m_daemon.write("tavrin-test-password");
        m_daemon.closeWriteChannel();
        QVERIFY(QTest::qWaitFor(
            [&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, 20000));
        Keychain::setStore({});
        QVERIFY(!KeyringSecretStore::unreachableReason());
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        for (const QString &account : {gemini, deepseek, openai})
            Keychain::write(QString(), account);
    }

    void cleanup() { m_env.reset(); }

    void writeReadOverwriteDelete()
    {
        QCOMPARE(Keychain::read(gemini), std::nullopt);
        QVERIFY(!Keychain::exists(gemini));

        Keychain::write(QStringLiteral(" sk-first \n"), gemini);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral(" sk-first \n"))); // the store never trims
        QVERIFY(Keychain::exists(gemini));
        QCOMPARE(itemCount(gemini), 1);

        Keychain::write(QStringLiteral("sk-second"), gemini);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-second")));
        QCOMPARE(itemCount(gemini), 1);

        Keychain::write(QString(), gemini);
        QCOMPARE(Keychain::read(gemini), std::nullopt);
        QVERIFY(!Keychain::exists(gemini));
        QCOMPARE(itemCount(gemini), 0);
    }

    void accountsAreKeptApart()
    {
        Keychain::write(QStringLiteral("sk-gemini"), gemini);
        Keychain::write(QStringLiteral("sk-deepseek-ключ-密钥"), deepseek);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-gemini")));
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deepseek-ключ-密钥")));
        QCOMPARE(Keychain::read(openai), std::nullopt);
        Keychain::write(QString(), gemini);
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deepseek-ключ-密钥")));
    }

    void commandLineAsAUserWouldUseIt()
    {
        FakeAIServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));

        Run run = tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-test");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains(QStringLiteral("sk-test")) && !run.err.contains(QStringLiteral("sk-test")));
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-test")));

        run = tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("provider"), QStringLiteral("-string"),
                      QStringLiteral("deepseek")});
        QCOMPARE(run.exitCode, 0);

        run = tavrin({QStringLiteral("key"), QStringLiteral("status")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("deepseek (DeepSeek): not stored  (current provider)\n"
                                         "gemini (Google): stored\n"
                                         "openai (OpenAI compatible): not stored\n"));

        // The stored provider is DeepSeek, which has no key yet.
        const QString base = server.baseUrl(QStringLiteral("/v1")).toString();
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), base, QStringLiteral("Hello")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Add your API key in Settings first.\n"));
        QCOMPARE(server.requests().size(), 0);

        // Pasted with blanks and a new line, stored trimmed, sent as stored.
        run = tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("deepseek")}, "  sk-deep-1\n");
        QCOMPARE(run.exitCode, 0);
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), base, QStringLiteral("Hello")});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Bonjour\n"));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("authorization"), QByteArray("Bearer sk-deep-1"));
        QCOMPARE(server.requests().first().json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek-flash"));

        run = tavrin({QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("deepseek")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(Keychain::read(deepseek), std::nullopt);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-test")));
    }

    void keyChangedByAnotherProcessIsReadAgain()
    {
        // A key read once is answered from memory; a change made by another process must
        // still reach the next read here.
        Keychain::write(QStringLiteral("sk-old"), gemini);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-old")));
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-new").exitCode, 0);
        QVERIFY(DesktopTools::waitUntil([&] { return Keychain::read(gemini) == std::optional(QStringLiteral("sk-new")); }));
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("gemini")}).exitCode, 0);
        QVERIFY(DesktopTools::waitUntil([&] { return !Keychain::read(gemini).has_value(); }));
    }

    void typedKeyIsNotEchoed()
    {
        // A terminal of its own (script(1) runs the command on a pseudo-terminal).
        QProcess terminal;
        terminal.setProcessChannelMode(QProcess::MergedChannels);
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("-qec"), qEnvironmentVariable("TAVRIN_BINARY") + QStringLiteral(" key set openai"),
                        QStringLiteral("/dev/null")});
        QVERIFY(terminal.waitForStarted(10000));
        QByteArray screen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                screen += terminal.readAll();
                return screen.contains("API key for OpenAI compatible: ");
            },
            20000));
        terminal.write(" sk-typed-secret \r");
        QVERIFY(QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, 30000));
        screen += terminal.readAll();
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY2(!screen.contains("sk-typed"), screen.constData());
        QVERIFY2(screen.contains("Stored the key for openai (OpenAI compatible)."), screen.constData());
        QCOMPARE(Keychain::read(openai), std::optional(QStringLiteral("sk-typed-secret")));
    }

    void migrationMovesAKeyInTheKeyring()
    {
        Keychain::write(QStringLiteral(" sk-preset\n"), openai);
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("apiPreset"), QStringLiteral("deepseek")));
        const Run run = tavrin({QStringLiteral("key"), QStringLiteral("status")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-preset")));
        QCOMPARE(Keychain::read(openai), std::nullopt);
        QCOMPARE(itemCount(openai), 0);
        QCOMPARE(SettingsStore::standard().string(QStringLiteral("provider")), QStringLiteral("deepseek"));
    }

    // Last: the unanswered unlock prompt stays pending for the rest of this process.
    void lockedKeyringIsBoundedAndCountsAsExisting()
    {
        Keychain::write(QStringLiteral("sk-locked"), gemini);
        QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                           QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

        // Reading needs an unlock prompt that nobody answers: no key, but the item exists.
        // Meanwhile the event loop keeps running other work.
        bool otherWorkRan = false;
        QTimer::singleShot(0, this, [&] { otherWorkRan = true; });
        QCOMPARE(Keychain::read(gemini), std::nullopt);
        QVERIFY(otherWorkRan);
        QVERIFY(Keychain::exists(gemini));

        const Run run = tavrin({QStringLiteral("key"), QStringLiteral("status")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("tavrin key: no keyring is reachable")), qPrintable(run.err));
        QVERIFY(!run.out.contains(QStringLiteral("sk-locked")) && !run.err.contains(QStringLiteral("sk-locked")));
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
