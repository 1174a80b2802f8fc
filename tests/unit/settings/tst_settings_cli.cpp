/*
 * Drives the tavrin executable as a child process and checks its exit code, its output, the HTTP
 * requests it makes and the settings it leaves behind. A test writes settings through store() in
 * this process, starts the child with tavrin(), then looks at the returned ProcessRun, at
 * m_server->requests() and at the store again. QtTest calls initTestCase() once, and init() and
 * cleanup() around each test function and data row, so settings and recorded requests do not carry
 * over from one row to the next.
 */
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "processrun.h"
#include "testenvironment.h"
#include "testtls.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

const QString kEnvKey = QStringLiteral("sk-env-4242");

} // namespace

/// The command-line tool against a private profile and the local AI server, with no
/// keyring reachable (the keyring itself is tested in the desktop suite).
class TestSettingsCli : public QObject
{
    Q_OBJECT

private:
    QString m_binary;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeAIServer> m_server;

    // Asks for the store at each call, so no test keeps a reference across the change of profile
    // in init().
    SettingsStore &store() { return SettingsStore::standard(); }

    // Works on a copy of this process's environment, so the edits reach only the child.
    QProcessEnvironment environment(bool withKey) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TestTls::trust(env);
        // No keyring: a bus address that leads nowhere, and no display to autolaunch one.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tavrin-test-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        // Removed even before a possible insert: a key inherited from the caller's shell would
        // otherwise reach runs with withKey false, and the missing-key row would not fail as
        // expected.
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        if (withKey)
            env.insert(QStringLiteral("TAVRIN_API_KEY"), kEnvKey);
        return env;
    }

    /// Runs tavrin while this thread keeps serving the local AI server.
    ProcessRun tavrin(const QStringList &args, bool withKey = true, const QByteArray &input = {})
    {
        return runProgram(m_binary, args, environment(withKey), input);
    }

    // Ends in /v1; the tool appends the rest, such as /chat/completions or /models.
    QString serverURL() const { return m_server->baseUrl(QStringLiteral("/v1")).toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        // An unset variable gives an empty path, which does not exist, so the check below fails
        // and QtTest runs none of the tests.
        m_binary = qEnvironmentVariable("TAVRIN_BINARY");
        QVERIFY2(QFile::exists(m_binary), "TAVRIN_BINARY names the tavrin executable");
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        // Pins the language, because configurationErrors() compares English messages word for
        // word.
        QVERIFY(store().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
    }

    void cleanup()
    {
        // Reverse order of creation in init(): the server goes while its profile still exists.
        m_server.reset();
        m_env.reset();
    }

    void translateTakesStoredSettings()
    {
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        // The stray space and the two slashes must be dropped: an address ending in "/v1//" has to
        // give the path /v1/chat/completions checked below.
        QVERIFY(store().setString(QStringLiteral("openAIBaseURL"), QStringLiteral(" ") + serverURL() + QStringLiteral("//")));
        QVERIFY(store().setString(QStringLiteral("openAIModel"), QStringLiteral(" stored-model\t")));

        const ProcessRun run = tavrin({QStringLiteral("translate"), QStringLiteral("--to"), QStringLiteral("FR"), QStringLiteral("Hello")});
        // Compared before the exit code, so a failing run reports its error text and not just a
        // number.
        QCOMPARE(run.errText(), QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("Bonjour\n"));
        QCOMPARE(m_server->requests().size(), 1);
        const FakeAIServer::Request request = m_server->requests().first();
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.json().value(QStringLiteral("model")).toString(), QStringLiteral("stored-model"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer ") + kEnvKey.toUtf8());
        // The command ran the migration first.
        QCOMPARE(store().boolean(QStringLiteral("deepSeekPresetSplit")), std::optional(true));
    }

    void flagsOverrideStoredSettings()
    {
        // A stored DeepSeek provider with the base URL of the flag (a local stand-in).
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("deepseek")));
        // The same value that translateTakesStoredSettings() finds after the migration; set here,
        // it presents the profile as already migrated.
        QVERIFY(store().setBoolean(QStringLiteral("deepSeekPresetSplit"), true));
        // No model is stored and no --model is given, so the name expected below is the default
        // that goes with the stored provider.
        ProcessRun run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), serverURL(), QStringLiteral("Hi")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(m_server->requests().last().json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek-flash"));

        // The server now holds the requests of both runs, which is why the checks read last() and
        // not first().
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"),
                      serverURL(), QStringLiteral("--model"), QStringLiteral("flag-model"), QStringLiteral("Hi")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(m_server->requests().last().json().value(QStringLiteral("model")).toString(), QStringLiteral("flag-model"));
        QCOMPARE(store().string(QStringLiteral("provider")), QStringLiteral("deepseek")); // flags are not stored
    }

    void modelsTakeStoredSettings()
    {
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        QVERIFY(store().setString(QStringLiteral("openAIBaseURL"), serverURL()));
        // Replaces the chat reply from init(). The names are served as b, a and expected as a, b,
        // so the test also proves that the command sorts them.
        m_server->setDefaultReply(FakeAIServer::modelList({QStringLiteral("b-model"), QStringLiteral("a-model")}));
        const ProcessRun run = tavrin({QStringLiteral("models")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("a-model\nb-model\n"));
        QCOMPARE(m_server->requests().first().path, QByteArray("/v1/models"));
    }

    void configurationErrors_data()
    {
        // QtTest calls this function before init(), when m_server is still null, so serverURL()
        // cannot be used here. The word "server" stands in for it and is replaced in the test
        // body.
        QTest::addColumn<QString>("baseURL"); // "server": the local server
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("badEndpoint http") << "http://10.0.0.1:9/v1" << "m" << true
                                          << "The API address is invalid. Enter one starting with https:// in Settings.";
        // Has the right scheme but no host, so checking the prefix alone would not catch it.
        QTest::newRow("badEndpoint no host") << "https://" << "m" << true
                                             << "The API address is invalid. Enter one starting with https:// in Settings.";
        // Address and key are both present, which leaves the empty model as the only cause of the
        // error.
        QTest::newRow("missingModel") << "server" << "" << true << "Enter a model in Settings first.";
        QTest::newRow("missingKey without keyring") << "server" << "m" << false << "No API key stored for this address";
    }

    void configurationErrors()
    {
        QFETCH(QString, baseURL);
        QFETCH(QString, model);
        QFETCH(bool, withKey);
        QFETCH(QString, message);
        QVERIFY(store().setString(QStringLiteral("provider"), QStringLiteral("openai")));
        QVERIFY(store().setString(QStringLiteral("openAIBaseURL"), baseURL == QLatin1String("server") ? serverURL() : baseURL));
        QVERIFY(store().setString(QStringLiteral("openAIModel"), model));
        const ProcessRun run = tavrin({QStringLiteral("translate"), QStringLiteral("Hello")}, withKey);
        QCOMPARE(run.exitCode, 1);
        // Only the start of the missing-key message is fixed here; the other messages must match
        // in full, including the final newline.
        if (message.startsWith(QLatin1String("No API key")))
            QVERIFY2(run.errText().startsWith(message), qPrintable(run.errText()));
        else
            QCOMPARE(run.errText(), message + QLatin1Char('\n'));
        // The error has to come before any network traffic. This counts most for the "server"
        // rows, where a request would have reached m_server.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void keyCommandsWithoutKeyring_data()
    {
        QTest::addColumn<QStringList>("args");
        // The commands are well formed, so they must fail with exit code 1 for lack of a keyring
        // and not with the 64 that keyCommandUsage() expects.
        QTest::newRow("status") << QStringList{QStringLiteral("key"), QStringLiteral("status")};
        QTest::newRow("set") << QStringList{QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("gemini")};
        QTest::newRow("delete") << QStringList{QStringLiteral("key"), QStringLiteral("delete"), QStringLiteral("openai")};
    }

    void keyCommandsWithoutKeyring()
    {
        QFETCH(QStringList, args);
        const QByteArray secret = "sk-never-shown-7731";
        // Each row gets the secret on standard input, and withKey is false, so that input is the
        // only way this test hands a key to the child.
        const ProcessRun run = tavrin(args, false, secret + '\n');
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().startsWith(QStringLiteral("tavrin key: no keyring is reachable: ")), qPrintable(run.errText()));
        QVERIFY(!run.outText().contains(QString::fromUtf8(secret)) && !run.errText().contains(QString::fromUtf8(secret)));
        // Nothing of the key reached the settings or any other file of the profile.
        QDirIterator files(m_env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Walks hidden files and subdirectories too and searches raw bytes, so a key copied into a
        // file of another format would still be found. A file that cannot be opened fails the
        // test.
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(secret), qPrintable(f.fileName()));
        }
    }

    void keyCommandUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no verb") << QStringList{QStringLiteral("key")};
        QTest::newRow("set without provider") << QStringList{QStringLiteral("key"), QStringLiteral("set")};
        // Here the provider name itself is refused, unlike gemini and openai in
        // keyCommandsWithoutKeyring_data().
        QTest::newRow("unknown provider") << QStringList{QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("claude")};
        QTest::newRow("status with argument") << QStringList{QStringLiteral("key"), QStringLiteral("status"), QStringLiteral("gemini")};
    }

    void keyCommandUsage()
    {
        QFETCH(QStringList, args);
        const ProcessRun run = tavrin(args, false);
        // There is no keyring here either, so getting 64 and not 1 shows that the arguments are
        // checked before the keyring is tried.
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.errText().contains(QStringLiteral("usage: tavrin key")), qPrintable(run.errText()));
    }

    void concurrentWritersLoseNothing()
    {
        // Two processes, each running the command line in a loop, write different keys.
        const int count = 40;
        // Only %1 is filled in by Qt; the shell expands the rest. "|| exit 1" ends the loop at the
        // first failed write, so the exit code checked below covers all the writes and not just
        // the last.
        const QString script = QStringLiteral("for i in $(seq 1 %1); do \"$TAVRIN\" defaults write \"$PREFIX$i\" -int \"$i\" || exit 1; done")
                                   .arg(count);
        QProcess writers[2];
        const QString prefixes[2] = {QStringLiteral("a"), QStringLiteral("b")};
        for (int w = 0; w < 2; ++w) {
            QProcessEnvironment env = environment(false);
            // Passing the path and prefix as variables keeps them out of the script text, so a
            // path with spaces needs no extra quoting.
            env.insert(QStringLiteral("TAVRIN"), m_binary);
            env.insert(QStringLiteral("PREFIX"), prefixes[w]);
            writers[w].setProcessEnvironment(env);
            // start() does not wait for the script to end, so both loops overlap. Waiting inside
            // this loop would run them one after the other and test nothing about concurrency.
            writers[w].start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        }
        for (QProcess &p : writers) {
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), 0);
        }
        // Expects a1 to a40 and b1 to b40, each holding its own number. If one writer saved an
        // older copy of the settings over the other's change, a key would be missing here.
        for (const QString &prefix : prefixes) {
            for (int i = 1; i <= count; ++i)
                QCOMPARE(store().integer(prefix + QString::number(i)), std::optional<qint64>(i));
        }
    }

    void wrongTypesAndDamageNeverBreakACommand()
    {
        QVERIFY(store().setInteger(QStringLiteral("provider"), 2));
        QVERIFY(store().setBoolean(QStringLiteral("openAIModel"), true));
        // Two bytes, 0xff and an opening brace: neither valid UTF-8 nor complete JSON.
        QVERIFY(store().setData(QStringLiteral("shortcut.translate"), "\xff{"));
        QVERIFY(store().setString(QStringLiteral("deepSeekPresetSplit"), QStringLiteral("yes")));
        // Address and model come from flags, so the run can succeed although the stored provider
        // and model have unusable types.
        ProcessRun run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), serverURL(), QStringLiteral("--model"),
                          QStringLiteral("m"), QStringLiteral("Hi")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), QStringLiteral("Bonjour\n"));
        // What was stored is still there, wrong types included.
        QCOMPARE(store().integer(QStringLiteral("provider")), std::optional<qint64>(2));
        QCOMPARE(store().data(QStringLiteral("shortcut.translate")), std::optional(QByteArray("\xff{")));

        // A damaged file: the command works with defaults and the file is kept aside.
        const QByteArray damaged = "{\"provider\": {\"type\": \"string\", \"value\": \"deep";
        {
            // The inner scope closes the file, which flushes the cut-off JSON to disk before the
            // child starts.
            QFile f(m_env->settingsFile());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damaged);
        }
        run = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), serverURL(), QStringLiteral("--model"),
                      QStringLiteral("m"), QStringLiteral("Hi")});
        QCOMPARE(run.exitCode, 0);
        // No store() call comes between the damage and this check, so it is the child that set the
        // file aside. Exactly one copy is expected, with the damaged bytes unchanged.
        const QStringList aside = QDir(QFileInfo(m_env->settingsFile()).absolutePath())
                                      .entryList({QStringLiteral("settings.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(m_env->settingsFile()).absolutePath() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
    }
};

// Creates a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettingsCli)
#include "tst_settings_cli.moc"
