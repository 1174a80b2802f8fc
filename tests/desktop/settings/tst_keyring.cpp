/*
 * Tests the key store against real keyrings, both from inside this process through Keychain and
 * from outside through the program named by TAVRIN_BINARY. Commands that raise no window run to
 * their end with tavrin(). Those that make a keyring ask something are left running by start(),
 * while the test finds the window by process id, types into it and polls the command until it
 * ends. The keyring daemon outlives the single tests, so init() empties the accounts before each
 * one and gives it a fresh TestEnvironment. Qt Test runs the slots in the order of their
 * declaration, and the last two lock and then replace that shared daemon, so they have to stay at
 * the end.
 */
#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "settings/keychain.h"
#include "settings/providers.h"
#include "testenvironment.h"
#include "testtls.h"

#include <buildconfig.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

// Account names as the keyring holds them: itemCount() searches for the same strings through
// another client, so they must match what Keychain stores exactly.
const QString gemini = QStringLiteral("gemini-api-key");
const QString deepseek = QStringLiteral("deepseek-api-key");
const QString openai = QStringLiteral("openai-api-key");

using namespace DesktopTools;

/// A `tavrin` command left running while the test answers the keyring's windows.
struct Command {
    // Made together with the struct and not replaced afterwards, so the methods and the destructor
    // use it without a null check.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Everything the command has said so far. Text may arrive in pieces, and a search for a whole
    // message has to see them joined.
    QByteArray out, err;

    // Reading empties the buffers of QProcess, so each piece is appended here; a direct read
    // elsewhere would take text away from later checks.
    void read()
    {
        out += process->readAllStandardOutput();
        err += process->readAllStandardError();
    }
    // Collects the output before it looks at the state. The waits below write `finished() ||
    // err.contains(...)` in that order, because the left side is what brings `err` up to date for
    // the right one.
    bool finished()
    {
        read();
        return process->state() == QProcess::NotRunning;
    }
    // A failed QVERIFY returns from the test while the command may still wait for an answer to a
    // window. Killing it here keeps it from running on into the next test, and waiting for its end
    // lets QProcess be destroyed with no running child.
    ~Command()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
};

/// What a Plasma 5 session tells its programs, which makes QtKeychain choose KWallet.
QProcessEnvironment plasmaEnvironment()
{
    // Copied at the time of the call, so what the test process has set by then, such as the
    // address of the session bus, reaches the child too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    TestTls::trust(env);
    // A key inherited from the caller's environment must not take part: these tests are about the
    // stored one.
    env.remove(QStringLiteral("TAVRIN_API_KEY"));
    return env;
}

// Starts a command and returns at once, null if it did not start within ten seconds, so callers
// verify the pointer before using it. The default environment is evaluated anew at each call. A
// run that talks to a FakeAIServer needs one prepared with TestTls::trust(), as
// plasmaEnvironment() returns.
std::unique_ptr<Command> start(const QStringList &args, const QByteArray &input,
                               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    auto command = std::make_unique<Command>();
    command->process->setProcessEnvironment(env);
    command->process->start(qEnvironmentVariable("TAVRIN_BINARY"), args);
    if (!command->process->waitForStarted(10000))
        return nullptr;
    // The end of the input has to be signalled: a command reading its key up to the end of the
    // stream would wait forever on an open channel. QProcess closes the channel after the pending
    // bytes are written, and with an empty input the command sees the end at once.
    command->process->write(input);
    command->process->closeWriteChannel();
    return command;
}

/// A mapped window of `pid` other than `except`; 0 until one is there.
quint64 windowOf(qint64 pid, quint64 except = 0)
{
    // The default of 0 for `except` leaves nothing out, since no X window has that id. Callers
    // poll this function and take 0 as "not yet".
    for (quint64 w : visibleWindows(pid)) {
        if (w != except)
            return w;
    }
    return 0;
}

// Answers a window step by step and stops at the first step that fails, so the ones before it have
// already been typed by then.
bool typeInto(quint64 window, const QStringList &steps)
{
    // The steps below name no window and go to whichever has the focus. `--sync` waits until this
    // one is active; without it the first characters could land elsewhere.
    if (xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)}).exitCode != 0)
        return false;
    for (const QString &step : steps) {
        // A leading "@" marks a key to press, anything else is text. {"wallet-pw", "@Return"}
        // becomes `type --clearmodifiers wallet-pw` and then `key --clearmodifiers Return`. Text
        // that itself begins with "@" cannot be typed this way.
        const bool isKey = step.startsWith(QLatin1Char('@'));
        const QStringList args = isKey ? QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), step.mid(1)}
                                       : QStringList{QStringLiteral("type"), QStringLiteral("--clearmodifiers"), step};
        if (xdotool(args).exitCode != 0)
            return false;
    }
    return true;
}

// Start of the line a command writes to its standard error while a keyring window is open. The
// tests look for it before they answer the window, as an answer given earlier could end the wait
// before it was announced.
const QByteArray waitingLine = "tavrin: waiting for the keyring: ";

} // namespace

/// The key store against a real Secret Service: gnome-keyring in this test's own D-Bus
/// session, unlocked with a test password.
class TestKeyring : public QObject
{
    Q_OBJECT

private:
    // One daemon for the whole class. Items written by one test are still there in the next, and
    // the last test stops it and starts it again in the same object.
    QProcess m_daemon;
    // The profile of the running test, made in init() and dropped in cleanup().
    std::unique_ptr<TestEnvironment> m_env;

    /// How many items the keyring holds for `account` of this application, asked through
    /// another client of the Secret Service.
    static int itemCount(const QString &account)
    {
        // An item is found by two attributes, the account and the application's id. `--all` asks
        // for every match instead of the first, without which a duplicate would not show.
        const ProcessRun tool = run(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"),
                                                                  account, QStringLiteral("server"), QString::fromUtf8(BuildConfig::appId)},
                                    10000);
        // -1 equals no count that a test expects, so a tool that could not be run fails the
        // comparison instead of passing as "no items". Other exit codes are not looked at: a
        // search that finds nothing simply counts 0.
        if (tool.exitCode < 0)
            return -1;
        int count = 0;
        // secret-tool heads each item with its object path in square brackets and lists the
        // attributes below it, so two items give two such lines and a count of 2.
        for (const QByteArray &line : tool.out.split('\n'))
            count += line.startsWith('[') ? 1 : 0;
        return count;
    }

    // Runs a command to its end and returns its exit code and both outputs. It suits commands that
    // raise no window, since nothing here could answer one; for the others there is start().
    static ProcessRun tavrin(const QStringList &args, const QByteArray &input = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TestTls::trust(env);
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        return runProgram(qEnvironmentVariable("TAVRIN_BINARY"), args, env, input);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The tests delete, overwrite and lock keys, which must not happen in a user's own
        // keyring. When this slot fails, Qt Test runs none of the test functions.
        QVERIFY2(qEnvironmentVariableIsSet("TAVRIN_IN_SESSION"), "runs inside tests/desktop/session.sh");
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        // If the name were already taken, another service would answer in place of the daemon
        // started below, with items and a password this test does not know.
        QVERIFY2(!bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(), "a private session bus");
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(startKeyring(m_daemon));
        Keychain::setStore({});
        // Asked once here, so that an unreachable keyring stops the run with one failure instead
        // of showing up as many unlike ones.
        QVERIFY(!KeyringSecretStore::unreachableReason());
    }

    // Also called by freshKeyringAsksForItsFirstPassword(), and then once more by Qt Test at the
    // end, so it must leave m_daemon in a state that can be started again.
    void cleanupTestCase()
    {
        stop(m_daemon);
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The daemon keeps its items between tests. Writing a null string deletes the item, which
        // writeReadOverwriteDelete() checks, so each test starts with these three accounts empty.
        for (const QString &account : {gemini, deepseek, openai})
            Keychain::write(QString(), account);
    }

    // Qt Test calls this after a failed test as well, so no profile is carried over to the next.
    void cleanup() { m_env.reset(); }

    // Looks at each state from three sides: the value, the mere presence, and the number of items
    // seen by another client. The last one shows what the first two cannot, such as a second item
    // under the same account.
    void writeReadOverwriteDelete()
    {
        // An absent key reads as nullopt, which differs from a key that is an empty string.
        QCOMPARE(Keychain::read(gemini), std::nullopt);
        QVERIFY(!Keychain::exists(gemini));

        Keychain::write(QStringLiteral(" sk-first \n"), gemini);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral(" sk-first \n"))); // the store never trims
        QVERIFY(Keychain::exists(gemini));
        QCOMPARE(itemCount(gemini), 1);

        Keychain::write(QStringLiteral("sk-second"), gemini);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-second")));
        // Still one item: overwriting has to replace the old one. A second item beside it could
        // later bring back "sk-first".
        QCOMPARE(itemCount(gemini), 1);

        Keychain::write(QString(), gemini);
        QCOMPARE(Keychain::read(gemini), std::nullopt);
        QVERIFY(!Keychain::exists(gemini));
        // Zero for the other client too, so the key is really gone from the keyring and not just
        // forgotten by this process.
        QCOMPARE(itemCount(gemini), 0);
    }

    void heldItemIsToldWithoutReading()
    {
        // The first-run check at launch asks this instead of reading the key.
        QCOMPARE(QCoro::waitFor(Keychain::holdsTask(gemini)), std::optional(false));
        // Stored by another process, after this one has already been told "false". A remembered
        // answer would fail the next check.
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-held").exitCode, 0);
        QCOMPARE(QCoro::waitFor(Keychain::holdsTask(gemini)), std::optional(true));
        // The item of one account must not answer for another.
        QCOMPARE(QCoro::waitFor(Keychain::holdsTask(deepseek)), std::optional(false));
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("gemini")}).exitCode, 0);
        QCOMPARE(QCoro::waitFor(Keychain::holdsTask(gemini)), std::optional(false));
    }

    void accountsAreKeptApart()
    {
        Keychain::write(QStringLiteral("sk-gemini"), gemini);
        // Letters outside ASCII, so a loss in the conversion to bytes and back would show in the
        // comparison.
        Keychain::write(QStringLiteral("sk-deepseek-ключ-密钥"), deepseek);
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-gemini")));
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deepseek-ключ-密钥")));
        QCOMPARE(Keychain::read(openai), std::nullopt);
        // Deleting one account must leave its neighbour alone, which a search by the application's
        // id alone would not.
        Keychain::write(QString(), gemini);
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deepseek-ключ-密钥")));
    }

    // One long session in which each step builds on the keys and settings left by those before it,
    // so steps cannot be moved or taken out singly.
    void commandLineAsAUserWouldUseIt()
    {
        FakeAIServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        // The messages are compared word for word below, so the language is fixed instead of
        // following the session's locale.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));

        ProcessRun run = tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-test");
        QCOMPARE(run.exitCode, 0);
        // The key must not come back on either output, where it could end up in a log or a
        // terminal's history.
        QVERIFY(!run.outText().contains(QStringLiteral("sk-test")) && !run.errText().contains(QStringLiteral("sk-test")));
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-test")));

        // The setting decides two things below: which line of the status is marked as current, and
        // whose key `translate` looks for when no provider is named.
        run = tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("provider"), QStringLiteral("-string"),
                      QStringLiteral("deepseek")});
        QCOMPARE(run.exitCode, 0);

        run = tavrin({QStringLiteral("key"), QStringLiteral("status")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("deepseek (DeepSeek): not stored  (current provider)\n"
                                         "gemini (Google): stored\n"
                                         "openai (OpenAI compatible): not stored\n"));

        // The stored provider is DeepSeek, which has no key yet.
        const QString base = server.baseUrl(QStringLiteral("/v1")).toString();
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), base, QStringLiteral("Hello")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().startsWith(QStringLiteral("No API key stored for this address (%1)").arg(base)), qPrintable(run.errText()));
        // The refusal comes before anything is sent, so the server has not seen even a request
        // without a key.
        QCOMPARE(server.requests().size(), 0);

        // A key for DeepSeek's own address never goes to another one.
        run = tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("deepseek")}, "sk-deep-public");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("Stored the key for deepseek (DeepSeek).\n"));
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), base, QStringLiteral("Hello")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().startsWith(QStringLiteral("No API key stored for this address")), qPrintable(run.errText()));
        QCOMPARE(server.requests().size(), 0);

        // Pasted with blanks and a new line, stored trimmed, sent as stored.
        run = tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("deepseek"), QStringLiteral("--base-url"), base}, "  sk-deep-1\n");
        QCOMPARE(run.exitCode, 0);
        // With `--base-url` the key goes to an account of its own for that address, so the one
        // stored for the provider's usual address is unchanged.
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deep-public")));
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), base, QStringLiteral("Hello")});
        // Compared before the exit code, so a failed run shows its message and not just a number.
        QCOMPARE(run.errText(), QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("Bonjour\n"));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("authorization"), QByteArray("Bearer sk-deep-1"));
        // No model was named in the command or set by this test, so the name sent is the one the
        // program picks for this provider.
        QCOMPARE(server.requests().first().json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek-flash"));

        run = tavrin({QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("deepseek"), QStringLiteral("--base-url"), base});
        QCOMPARE(run.exitCode, 0);
        // Deleting works by address as well. This step removes just the key for `base`; the next
        // delete, without an address, removes the other one, and the Gemini key outlasts both.
        QCOMPARE(Keychain::read(Providers::keyAccount(Provider::DeepSeek, base)), std::nullopt);
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-deep-public")));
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
        // This first read puts the old value into memory; without it the change below would prove
        // nothing.
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-old")));
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-new").exitCode, 0);
        // Repeated until the new value appears, as some time may pass between the other process's
        // write and the moment it is noticed here.
        QVERIFY(DesktopTools::waitUntil([&] { return Keychain::read(gemini) == std::optional(QStringLiteral("sk-new")); }));
        QCOMPARE(tavrin({QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("gemini")}).exitCode, 0);
        // A deletion has to get through just as a new value does; otherwise a key the user has
        // removed would stay in use here.
        QVERIFY(DesktopTools::waitUntil([&] { return !Keychain::read(gemini).has_value(); }));
    }

    void typedKeyIsNotEchoed()
    {
        // A terminal of its own (script(1) runs the command on a pseudo-terminal).
        QProcess terminal;
        // Both outputs in one stream, as a person at the terminal would see them.
        terminal.setProcessChannelMode(QProcess::MergedChannels);
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("-qec"), qEnvironmentVariable("TAVRIN_BINARY") + QStringLiteral(" key set openai"),
                        QStringLiteral("/dev/null")});
        QVERIFY(terminal.waitForStarted(10000));
        QByteArray screen;
        // The prompt has to be there before anything is typed. The terminal itself echoes what
        // arrives while echo is still on, and the key would then appear on the screen through no
        // doing of the command.
        QVERIFY(QTest::qWaitFor(
            [&] {
                screen += terminal.readAll();
                return screen.contains("API key for OpenAI compatible: ");
            },
            20000));
        // "\r" is what the Enter key sends. The blanks around the key are trimmed, so "
        // sk-typed-secret " is stored as "sk-typed-secret".
        terminal.write(" sk-typed-secret \r");
        QVERIFY(QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, 30000));
        screen += terminal.readAll();
        // The `e` in `-qec` makes script(1) pass on the exit code of its command, so this is the
        // result of `key set` itself.
        QCOMPARE(terminal.exitCode(), 0);
        // Looks for the beginning of the key alone, so a partial echo is caught too.
        QVERIFY2(!screen.contains("sk-typed"), screen.constData());
        QVERIFY2(screen.contains("Stored the key for openai (OpenAI compatible)."), screen.constData());
        QCOMPARE(Keychain::read(openai), std::optional(QStringLiteral("sk-typed-secret")));
    }

    void migrationMovesAKeyInTheKeyring()
    {
        // The starting point of the migration: the key lies in the openai account while the
        // settings name "openai" as the provider and "deepseek" as its preset. An ordinary
        // command, here `key status`, carries out the move.
        Keychain::write(QStringLiteral(" sk-preset\n"), openai);
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("apiPreset"), QStringLiteral("deepseek")));
        const ProcessRun run = tavrin({QStringLiteral("key"), QStringLiteral("status")});
        QCOMPARE(run.exitCode, 0);
        // The key arrives trimmed: " sk-preset\n" has become "sk-preset".
        QCOMPARE(Keychain::read(deepseek), std::optional(QStringLiteral("sk-preset")));
        QCOMPARE(Keychain::read(openai), std::nullopt);
        // Moved, not copied: a remainder in the old account would be taken for a key of the other
        // provider.
        QCOMPARE(itemCount(openai), 0);
        QCOMPARE(SettingsStore::standard().string(QStringLiteral("provider")), QStringLiteral("deepseek"));
    }

    /// kwalletd5 on this session's bus, on the fresh profile of this test (no wallet yet).
    bool startKWallet(QProcess &daemon)
    {
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.setProcessEnvironment(plasmaEnvironment());
        daemon.start(QStringLiteral("kwalletd5"), {});
        if (!daemon.waitForStarted(10000))
            return false;
        // A started process does not answer calls yet. Its name on the bus says that it does, so
        // that is what is waited for.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        return waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.kde.kwalletd5")).value(); }, startTimeoutMs);
    }

    // Waits for the name to leave the bus as well; otherwise the next startKWallet() could take
    // the old daemon's name for its own. Qt Test takes slots without arguments as tests, so
    // helpers with parameters can stand among them.
    static void stopDaemon(QProcess &daemon)
    {
        stop(daemon, 10000);
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        waitUntil([&] { return !bus->isServiceRegistered(QStringLiteral("org.kde.kwalletd5")).value(); });
    }

    /// KWallet's wizard for the first wallet: the classic kind, then its new password twice.
    static bool createFirstWallet(qint64 kwallet, quint64 wizard, const QString &password)
    {
        // The classic (Blowfish) choice; the wizard offers GPG first.
        if (xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(wizard), QStringLiteral("108"),
                     QStringLiteral("167"), QStringLiteral("click"), QStringLiteral("1")})
                .exitCode != 0)
            return false;
        // The click above is measured from the wizard's own corner, so it does not matter where
        // the window stands. Return then confirms the choice.
        if (!typeInto(wizard, {QStringLiteral("@Return")}))
            return false;
        quint64 dialog = 0;
        // The password dialog is a second window of the same process. The wizard may still be
        // mapped at this point, so it is left out of the search.
        if (!waitUntil([&] { return (dialog = windowOf(kwallet, wizard)) != 0; }, startTimeoutMs))
            return false;
        return typeInto(dialog, {password, QStringLiteral("@Tab"), password, QStringLiteral("@Return")});
    }

    void kwalletFirstWalletIsWaitedFor()
    {
        QProcess kwallet;
        // Set up before the daemon starts, so a failed check stops it too. Locals are destroyed in
        // reverse order: the running commands go first, then this guard stops the daemon, then its
        // QProcess goes.
        auto stop = qScopeGuard([&] { stopDaemon(kwallet); });
        QVERIFY(startKWallet(kwallet));
        const QProcessEnvironment plasma = plasmaEnvironment();

        FakeAIServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        // A key is stored for the address it goes to.
        auto set = start({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai"), QStringLiteral("--base-url"),
                          server.baseUrl(QStringLiteral("/v1")).toString()},
                         "sk-kwallet-1", plasma);
        QVERIFY(set);
        quint64 wizard = 0;
        // The window belongs to the daemon and not to the command that caused it, hence the
        // daemon's process id.
        QVERIFY(waitUntil([&] { return (wizard = windowOf(kwallet.processId())) != 0; }, startTimeoutMs));
        // Also ends when the command has finished, so an early failure is reported at once with
        // its message instead of after the full wait.
        QVERIFY2(waitUntil([&] { return set->finished() || set->err.contains(waitingLine); }), set->err.constData());
        QVERIFY2(set->err.contains("KWallet is asking to create or open the wallet"), set->err.constData());
        // Well past the bound of an unanswered request, the command still waits with the wizard.
        QVERIFY2(!waitUntil([&] { return set->finished(); }, int(std::chrono::milliseconds(Keychain::timeout).count()) + 2000),
                 set->err.constData());

        QVERIFY(createFirstWallet(kwallet.processId(), wizard, QStringLiteral("wallet-pw")));
        QVERIFY(waitUntil([&] { return set->finished(); }, startTimeoutMs));
        QCOMPARE(set->process->exitCode(), 0);
        QVERIFY2(set->out.contains("Stored the key for openai (OpenAI compatible) at " + server.baseUrl(QStringLiteral("/v1")).toString().toUtf8() + "."),
                 set->err.constData());
        // The wallet file in this test's own data folder shows that the wizard was really
        // completed there.
        QVERIFY(QFile::exists(m_env->dataHome() + QStringLiteral("/kwalletd/kdewallet.kwl")));
        QCOMPARE(Keychain::read(openai), std::nullopt); // in KWallet, not in the Secret Service

        // Closed again (as after a log-in), the wallet asks for its password when a translation
        // needs the key: the run waits for it instead of saying there is no key.
        QDBusMessage close = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5"),
                                                            QStringLiteral("org.kde.KWallet"), QStringLiteral("close"));
        // The second argument forces the wallet shut even if a program still has it open.
        close << QStringLiteral("kdewallet") << true;
        QCOMPARE(QDBusConnection::sessionBus().call(close).type(), QDBusMessage::ReplyMessage);
        auto translate = start({QStringLiteral("translate"), QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"),
                                server.baseUrl(QStringLiteral("/v1")).toString(), QStringLiteral("--model"), QStringLiteral("test-model"),
                                QStringLiteral("Hello")},
                               {}, plasma);
        QVERIFY(translate);
        quint64 prompt = 0;
        QVERIFY(waitUntil([&] { return (prompt = windowOf(kwallet.processId())) != 0; }, startTimeoutMs));
        QVERIFY(waitUntil([&] { return translate->finished() || translate->err.contains(waitingLine); }));
        QVERIFY(typeInto(prompt, {QStringLiteral("wallet-pw"), QStringLiteral("@Return")}));
        QVERIFY(waitUntil([&] { return translate->finished(); }, startTimeoutMs));
        // Checked before the exit code: taking a closed wallet for a missing key is the very
        // mistake this part is about.
        QVERIFY2(!translate->err.contains("No API key"), translate->err.constData());
        QVERIFY2(translate->process->exitCode() == 0, translate->err.constData());
        QCOMPARE(translate->out, QByteArray("Bonjour\n"));
        // One request in all, so waiting for the wallet did not lead to a first attempt without
        // the key.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("authorization"), QByteArray("Bearer sk-kwallet-1"));
    }

    void kwalletWizardClosedIsARefusal()
    {
        QProcess kwallet;
        auto stop = qScopeGuard([&] { stopDaemon(kwallet); });
        QVERIFY(startKWallet(kwallet));
        auto set = start({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")}, "sk-kwallet-2", plasmaEnvironment());
        QVERIFY(set);
        quint64 wizard = 0;
        QVERIFY(waitUntil([&] { return (wizard = windowOf(kwallet.processId())) != 0; }, startTimeoutMs));
        // The command must have announced its wait before the wizard is closed, so that the
        // refusal meets a waiting command.
        QVERIFY(waitUntil([&] { return set->finished() || set->err.contains(waitingLine); }));
        QVERIFY(typeInto(wizard, {QStringLiteral("@Escape")}));
        QVERIFY(waitUntil([&] { return set->finished(); }, startTimeoutMs));
        QCOMPARE(set->process->exitCode(), 1);
        // A closed wizard is reported as a refusal, not as a missing key or a keyring that cannot
        // be reached.
        QVERIFY2(set->err.contains("tavrin key: the keyring refused access"), set->err.constData());
        // One "no" is enough: no second wizard came up for the command's other requests.
        QCOMPARE(windowOf(kwallet.processId()), 0u);
        // No wallet was made behind the user's back after the refusal.
        QVERIFY(!QFile::exists(m_env->dataHome() + QStringLiteral("/kwalletd/kdewallet.kwl")));
    }

    // Last: it locks the session's keyring, and ends with it unlocked again.
    void lockedKeyringAsksForItsPassword()
    {
        // Stored while the keyring is still open; afterwards a write would itself need the
        // unlocking.
        Keychain::write(QStringLiteral("sk-locked"), gemini);
        QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                           QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        // Lock takes a list of object paths. Naming the collection locks the items in it, so the
        // one stored above need not be looked up.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
        QCOMPARE(QDBusConnection::sessionBus().call(lock).type(), QDBusMessage::ReplyMessage);
        // Only a lookup can say what a locked item holds; asking whether it is there raises no prompt.
        QCOMPARE(QCoro::waitFor(Keychain::holdsTask(gemini)), std::nullopt);

        // The unlock prompt (gcr-prompter) turned down: the item is there but cannot be read.
        auto status = start({QStringLiteral("key"), QStringLiteral("status")}, {});
        QVERIFY(status);
        quint64 prompt = 0;
        // The prompt comes from a process of its own and not from m_daemon, so it is found by the
        // program's name. Both returns of the lambda must have the same type, hence the explicit
        // quint64(0).
        auto promptWindow = [&] {
            for (qint64 pid : processesNamed(QStringLiteral("gcr-prompter"))) {
                if (quint64 w = windowOf(pid))
                    return w;
            }
            return quint64(0);
        };
        QVERIFY(waitUntil([&] { return (prompt = promptWindow()) != 0; }, startTimeoutMs));
        QVERIFY(waitUntil([&] { return status->finished() || status->err.contains(waitingLine); }));
        QVERIFY2(status->err.contains("asking for its password"), status->err.constData());
        QVERIFY(typeInto(prompt, {QStringLiteral("@Escape")}));
        QVERIFY(waitUntil([&] { return status->finished(); }, startTimeoutMs));
        // A key that could not be read makes the status command fail, though the other two lines
        // are complete.
        QCOMPARE(status->process->exitCode(), 1);
        // Never "no key" for an item the keyring would not open; accounts without items need
        // no unlocking to say so.
        QCOMPARE(status->out, QByteArray("deepseek (DeepSeek): not stored\n"
                                         "gemini (Google): cannot be read: the keyring refused access (its unlock prompt was dismissed)  (current provider)\n"
                                         "openai (OpenAI compatible): not stored\n"));
        QVERIFY(waitUntil([&] { return promptWindow() == 0; })); // one prompt for the whole command

        // Asked again and answered with the keyring's password: the key reads.
        status = start({QStringLiteral("key"), QStringLiteral("status")}, {});
        QVERIFY(status);
        QVERIFY(waitUntil([&] { return (prompt = promptWindow()) != 0; }, startTimeoutMs));
        // The password has to be the one startKeyring() gave the keyring.
        QVERIFY(typeInto(prompt, {QStringLiteral("tavrin-test-password"), QStringLiteral("@Return")}));
        QVERIFY(waitUntil([&] { return status->finished(); }, startTimeoutMs));
        QCOMPARE(status->process->exitCode(), 0);
        QVERIFY2(status->out.contains("gemini (Google): stored"), status->out.constData());
        QVERIFY(!status->out.contains("sk-locked") && !status->err.contains("sk-locked"));
        // The unlocking by the command holds for the service, not for one client, so this process
        // can read the key without a further prompt.
        QCOMPARE(Keychain::read(gemini), std::optional(QStringLiteral("sk-locked")));
    }

    // After the locked keyring: it replaces the session's keyring by a fresh one.
    void freshKeyringAsksForItsFirstPassword()
    {
        cleanupTestCase();
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        // The old daemon must have given up the name first. Otherwise the wait for the new one
        // would be satisfied by the old.
        QVERIFY(waitUntil([&] { return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }));
        // No login keyring in this profile: the first item makes gnome-keyring ask for a new one.
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        QVERIFY(m_daemon.waitForStarted(10000));
        // Started directly instead of through startKeyring(), which would have set a password and
        // so left nothing to ask.
        QVERIFY(waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, startTimeoutMs));

        auto set = start({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("deepseek")}, "sk-first-keyring");
        QVERIFY(set);
        quint64 prompt = 0;
        QVERIFY(waitUntil(
            [&] {
                for (qint64 pid : processesNamed(QStringLiteral("gcr-prompter"))) {
                    // Sets `prompt` on the way, so the window found by the successful poll is the
                    // one typed into below.
                    if ((prompt = windowOf(pid)) != 0)
                        return true;
                }
                return false;
            },
            startTimeoutMs));
        QVERIFY(waitUntil([&] { return set->finished() || set->err.contains("password of a new keyring"); }));
        // The new password is typed twice, with Tab leading to the field that repeats it.
        QVERIFY(typeInto(prompt, {QStringLiteral("new-keyring-pw"), QStringLiteral("@Tab"), QStringLiteral("new-keyring-pw"),
                                  QStringLiteral("@Return")}));
        QVERIFY(waitUntil([&] { return set->finished(); }, startTimeoutMs));
        QVERIFY2(set->process->exitCode() == 0, set->err.constData());
        QVERIFY(set->out.contains("Stored the key for deepseek (DeepSeek)."));
        // Exactly one item in the new keyring: the write that had to wait for the password was
        // carried out once.
        QCOMPARE(itemCount(deepseek), 1);
    }
};

// No GUI application is needed, since the windows answered here belong to other processes. There
// is still an event loop for the processes and the bus.
QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
