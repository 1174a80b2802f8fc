/*
 * Runs the tavrin binary as a child process against a FakeAIServer and checks its output, its
 * error text, its exit code and the requests the server recorded. environment() builds the child's
 * variables, tavrin() starts it with them, and the tests prepare the server's answers before the
 * run. The server is new for each test, so its request count starts at zero, but the home folder
 * is shared by the whole class. Tests that store settings therefore delete them again or point
 * XDG_CONFIG_HOME at a folder of their own.
 */
#include "core/network.h"
#include "fakeaiserver.h"
#include "processrun.h"
#include "testtls.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Reaches the child as TAVRIN_API_KEY. The tests look for it in the authorization header and make
// sure that it doesn't turn up in error messages.
const QString kKey = QStringLiteral("sk-cli-secret-42");

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object: a setting left here by one test is seen by the runs of the
    // next.
    QTemporaryDir m_home;
    std::unique_ptr<FakeAIServer> m_server;

    // Starts from the environment of the test run, so that things like PATH stay, then replaces
    // what would let the user's own settings, language or certificates in. With trustServer false,
    // the certificate file named doesn't exist and the server's certificate has nothing to vouch
    // for it.
    QProcessEnvironment environment(bool trustServer = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        // The tests compare messages word for word, so the language is pinned to English. LC_ALL
        // and LANGUAGE take precedence over LANG and have to go.
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("LC_ALL"));
        // A folder set on the machine would be a second source of certificates; the one test that
        // needs this variable sets it itself.
        env.remove(QStringLiteral("SSL_CERT_DIR"));
        // No keyring in this test: the command-line values are the only source.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("SSL_CERT_FILE"), trustServer ? TestTls::certificatePath() : QStringLiteral("/nonexistent.pem"));
        env.insert(QStringLiteral("TAVRIN_API_KEY"), kKey);
        return env;
    }

    // An empty env stands for environment(), so a run with no variables at all can't be asked for
    // here.
    ProcessRun tavrin(const QStringList &args, const QByteArray &input = {}, const QProcessEnvironment &env = {})
    {
        return runProgram(QStringLiteral(TAVRIN_BINARY), args, env.isEmpty() ? environment() : env, input);
    }

private Q_SLOTS:
    void init()
    {
        // Replaced for each data row too, so queued answers and recorded requests don't carry
        // over.
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }
    void cleanupTestCase() { Network::releaseShared(); }

    void translatesOverHttpsWithATrustedTestCertificate()
    {
        // The run also covers tidying of input: the base URL ends in two extra slashes, and the
        // text on standard input has blanks before it and a line break after it, neither of which
        // may reach the request.
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour tout le monde")));
        const ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--to"), QStringLiteral("FR"), QStringLiteral("--base-url"),
                                  m_server->baseUrl().toString() + QStringLiteral("//"), QStringLiteral("--model"), QStringLiteral("gpt-test")},
                                 "  Hello everyone\n");
        // Compared before the output and the exit code, so that a failed run shows its own error
        // message in the test report.
        QCOMPARE(r.errText(), QString());
        QCOMPARE(r.outText(), QStringLiteral("Bonjour tout le monde\n"));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(m_server->requests().size(), 1);
        const QJsonObject body = m_server->requests().first().json();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-test"));
        // Message 0 holds the instructions, where the code FR must appear as the word French;
        // message 1 holds just the text to translate.
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("Hello everyone"));
        QVERIFY(messages.at(0).toObject().value(QStringLiteral("content")).toString().contains(QStringLiteral("French")));
        QCOMPARE(m_server->requests().first().headers.value("authorization"), "Bearer " + kKey.toUtf8());
    }

    void certificatesFromSslCertDirAreTrustedToo()
    {
        QTemporaryDir certs;
        // The copy keeps a plain file name, not the hash name by which OpenSSL looks up
        // certificates in a folder, so the program has to find it by reading the folder's files.
        QVERIFY(QFile::copy(TestTls::certificatePath(), certs.filePath(QStringLiteral("test-ca.pem"))));
        // SSL_CERT_FILE points nowhere here, which leaves the folder as the only source of the
        // test certificate.
        QProcessEnvironment env = environment(false);
        // The variable is a list separated by colons. The first entry doesn't exist and must not
        // keep the second from being read.
        env.insert(QStringLiteral("SSL_CERT_DIR"), QStringLiteral("/nonexistent:") + certs.path());
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Hallo")));
        const ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--to"), QStringLiteral("DE"), QStringLiteral("--base-url"),
                                  m_server->baseUrl().toString(), QStringLiteral("--model"), QStringLiteral("m"), QStringLiteral("Hello")},
                                 {}, env);
        QCOMPARE(r.errText(), QString());
        QCOMPARE(r.outText(), QStringLiteral("Hallo\n"));
    }

    void readModeTakesTextFromArguments()
    {
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("你好")));
        // The text is the last argument and standard input is empty, so the answer shows that the
        // argument was used.
        const ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--read"), QStringLiteral("--to"), QStringLiteral("ZH"),
                                  QStringLiteral("--base-url"), m_server->baseUrl().toString(), QStringLiteral("--model"), QStringLiteral("m"),
                                  QStringLiteral("Hello")});
        QCOMPARE(r.outText(), QStringLiteral("你好\n"));
        QCOMPARE(r.exitCode, 0);
        const QString system = m_server->requests().first().json().value(QStringLiteral("messages")).toArray().at(0).toObject()
                                   .value(QStringLiteral("content")).toString();
        QVERIFY(system.contains(QStringLiteral("Simplified Chinese")));
        QVERIFY(!system.contains(QStringLiteral("---")));
    }

    void modelsArePrintedOnePerLine()
    {
        // Three entries become two lines: "models/b" loses its prefix and then equals "b", the
        // duplicate is dropped, and the rest is sorted, giving a, b.
        m_server->enqueue(FakeAIServer::modelList({QStringLiteral("models/b"), QStringLiteral("a"), QStringLiteral("b")}));
        const ProcessRun r = tavrin({QStringLiteral("models"), QStringLiteral("--base-url"), m_server->baseUrl().toString()});
        QCOMPARE(r.outText(), QStringLiteral("a\nb\n"));
        QCOMPARE(r.exitCode, 0);
    }

    void failuresPrintTheCardsMessage_data()
    {
        // The extra arguments go after the common ones. A status of 200 stands for an ordinary
        // answer, so in those rows the failure has to come from somewhere other than the reply.
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("uiLanguage");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused key") << QStringList{} << true << 401 << "" << "The API key was refused. Check it in Settings.";
        QTest::newRow("refused key, Chinese") << QStringList{} << true << 401 << "zh" << "API Key 无效或没有权限，请在设置里检查 Key。";
        // The connection fails while the certificate is checked, before any reply counts. In the
        // Chinese row below only the program's own part is translated; the detail after the colon
        // stays English.
        QTest::newRow("untrusted certificate") << QStringList{} << false << 200 << ""
                                               << "The AI service's certificate isn't trusted: The certificate is self-signed, and untrusted";
        QTest::newRow("untrusted certificate, Chinese") << QStringList{} << false << 200 << "zh"
                                                        << "AI 服务的证书不受信任：The certificate is self-signed, and untrusted";
        // This makes --model appear twice, first "m" from the common arguments and then the empty
        // one. The later value wins, so the run ends for want of a model.
        QTest::newRow("no model for openai") << QStringList{QStringLiteral("--model"), QString()} << true << 200 << ""
                                             << "Enter a model in Settings first.";
    }
    void failuresPrintTheCardsMessage()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, trust);
        QFETCH(int, status);
        QFETCH(QString, uiLanguage);
        QFETCH(QString, message);
        QProcessEnvironment env = environment(trust);
        // The language is a stored setting, not an option of translate, so a separate run has to
        // write it to the shared home first.
        if (!uiLanguage.isEmpty()) {
            const ProcessRun w = tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("uiLanguage"), QStringLiteral("-string"), uiLanguage});
            QCOMPARE(w.exitCode, 0);
        }
        m_server->setDefaultReply(status == 200 ? FakeAIServer::chatAnswer(QStringLiteral("x")) : FakeAIServer::error(status, "{}"));
        QStringList args{QStringLiteral("translate"), QStringLiteral("--base-url"), m_server->baseUrl().toString(), QStringLiteral("--model"), QStringLiteral("m")};
        args << extra << QStringLiteral("Hello");
        const ProcessRun r = tavrin(args, {}, env);
        QCOMPARE(r.errText().trimmed(), message);
        QCOMPARE(r.outText(), QString());
        QVERIFY(r.exitCode != 0);
        // An error message may quote the address or the server's words, but the key must not be in
        // it.
        QVERIFY(!r.errText().contains(kKey));
        // Later tests share this home and expect English. In rows without a language there is
        // nothing to delete and the command ends with 1, which is why its exit code isn't checked.
        tavrin({QStringLiteral("defaults"), QStringLiteral("delete"), QStringLiteral("uiLanguage")});
    }

    void badServiceOptions_data()
    {
        // The two codes differ in kind: 64 is the conventional code for wrong usage of a command,
        // and 1 is for a command that is well formed but whose address can't be used.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        // Plain http only to this machine: names that merely look like it are refused unasked.
        for (const char *address : {"http://127.0.0.1.example:1/v1", "http://localhost.example:1/v1", "http://10.0.0.1:1/v1", "http://0.0.0.0:1/v1"})
            QTest::newRow(qPrintable(QStringLiteral("http base URL ") + QLatin1String(address)))
                << QStringList{"translate", "--base-url", QLatin1String(address), "Hi"}
                << "The API address is invalid. Enter one starting with https:// in Settings." << 1;
        // The scheme is the right one here, so a check of the prefix alone would let this through;
        // the missing host must be noticed as well.
        QTest::newRow("base URL without host") << QStringList{"models", "--provider", "openai", "--base-url", "https://"}
                                               << "The API address is invalid. Enter one starting with https:// in Settings." << 1;
        QTest::newRow("unknown provider") << QStringList{"translate", "--provider", "bing", "Hi"} << "usage: tavrin translate" << 64;
        QTest::newRow("unknown language") << QStringList{"translate", "--to", "XX", "Hi"} << "usage: tavrin translate" << 64;
        // The option is the last argument, so there is nothing left to take as its value.
        QTest::newRow("option without value") << QStringList{"translate", "--model"} << "usage: tavrin translate" << 64;
        QTest::newRow("two texts") << QStringList{"translate", "a", "b"} << "usage: tavrin translate" << 64;
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command" << 64;
    }
    void badServiceOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(int, code);
        const ProcessRun r = tavrin(args);
        // Only part of the error text is compared, as the usage text goes on after these words.
        QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
        QCOMPARE(r.exitCode, code);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void translationIsPrintedAsItArrives()
    {
        // The last piece comes well after the first: the first words are out before it.
        m_server->enqueue(FakeAIServer::chatStream(
            {QStringLiteral("{\"text\": \" Bon"), QStringLiteral("jour "), QStringLiteral("le monde"), QStringLiteral("\\n\"}")}, 400));
        // Driven through QProcess directly, because the output has to be looked at while the
        // program is still running.
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("translate"), QStringLiteral("--base-url"), m_server->baseUrl().toString(),
                                                QStringLiteral("--model"), QStringLiteral("m"), QStringLiteral("Hello")});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        // The macro evaluates its expression again and again, running the event loop in between.
        // Each pass appends to out, so no output is lost and a further evaluation still finds the
        // word.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("Bonjour"), 10000);
        QCOMPARE(p.state(), QProcess::Running);
        // The end of the sentence can't be there yet, and a brace would mean that raw JSON was
        // printed.
        QVERIFY2(!out.contains("monde") && !out.contains("{"), out.constData());
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 10000);
        // Picks up what came between the last poll and the end of the process.
        out += p.readAllStandardOutput();
        // The blank before "Bonjour" is gone, and the line break inside the JSON doesn't add a
        // second one to the program's own.
        QCOMPARE(out, QByteArray("Bonjour le monde\n"));
        QCOMPARE(p.exitCode(), 0);
    }

    void streamCutShortKeepsWhatWasPrinted()
    {
        // The JSON text breaks off with no closing quote or brace, so the program can tell that
        // the answer isn't complete.
        m_server->enqueue(FakeAIServer::chatStream({QStringLiteral("{\"text\": \"Bonjour"), QStringLiteral(" le")}, 0, false));
        const ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), m_server->baseUrl().toString(),
                                     QStringLiteral("--model"), QStringLiteral("m"), QStringLiteral("Hello")});
        // What was already printed stays and gets a line break, which puts the error message on a
        // line of its own in a terminal.
        QCOMPARE(r.outText(), QStringLiteral("Bonjour le\n"));
        QCOMPARE(r.errText().trimmed(), QStringLiteral("The connection to the AI service was lost before the answer was complete. Try again."));
        QCOMPARE(r.exitCode, 1);
    }

    void localModelServerNeedsNoKey()
    {
        // A second server without TLS, as the one from init() is reached over https. It answers
        // both commands in the order queued: first the translation, then the model list.
        FakeAIServer local(FakeAIServer::Transport::Plain);
        QVERIFY(local.listen());
        local.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        local.enqueue(FakeAIServer::modelList({QStringLiteral("llama3")}));
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        // Plain http is accepted for localhost, in contrast to the look-alike names in
        // badServiceOptions.
        const QString base = QStringLiteral("http://localhost:%1/v1").arg(local.port());
        ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"), base,
                               QStringLiteral("--model"), QStringLiteral("llama3"), QStringLiteral("Hello")},
                              {}, env);
        QCOMPARE(r.errText(), QString());
        QCOMPARE(r.outText(), QStringLiteral("Bonjour\n"));
        QCOMPARE(r.exitCode, 0);
        r = tavrin({QStringLiteral("models"), QStringLiteral("--provider"), QStringLiteral("openai"), QStringLiteral("--base-url"), base}, {}, env);
        QCOMPARE(r.outText(), QStringLiteral("llama3\n"));
        QCOMPARE(local.requests().size(), 2);
        // The header must be missing altogether; an empty bearer token would fail here too.
        for (const auto &request : local.requests())
            QVERIFY(!request.headers.contains("authorization"));
    }

    void missingKeyIsReportedBeforeAnyRequest()
    {
        // The same setup as a working run apart from the key. Unlike the plain localhost address
        // in localModelServerNeedsNoKey, this https address doesn't do without one.
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("TAVRIN_API_KEY"));
        const ProcessRun r = tavrin({QStringLiteral("translate"), QStringLiteral("--base-url"), m_server->baseUrl().toString(), QStringLiteral("--model"),
                                  QStringLiteral("m"), QStringLiteral("Hi")}, {}, env);
        // The message names the address because keys belong to an address: one stored for another
        // wouldn't count.
        QVERIFY2(r.errText().startsWith(QStringLiteral("No API key stored for this address (%1)").arg(m_server->baseUrl().toString())), qPrintable(r.errText()));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void defaultsRoundTrip_data()
    {
        // The write column is what follows the key on the command line. The read column is the
        // printed form, which can differ from what was typed: YES comes back as 1, and 7b7d as
        // <7b7d>.
        QTest::addColumn<QStringList>("write");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("type");
        QTest::newRow("string") << QStringList{"-string", "deepseek"} << "deepseek" << "string";
        QTest::newRow("bare value is a string") << QStringList{"en"} << "en" << "string";
        QTest::newRow("bool") << QStringList{"-bool", "YES"} << "1" << "bool";
        // The value starts with a dash and must still be taken as the number, not as another
        // option.
        QTest::newRow("int") << QStringList{"-int", "-12"} << "-12" << "integer";
        QTest::newRow("date") << QStringList{"-date", "2026-03-14 09:26:53 +0000"} << "2026-03-14 09:26:53 +0000" << "date";
        QTest::newRow("data") << QStringList{"-data", "7b7d"} << "<7b7d>" << "data";
    }
    void defaultsRoundTrip()
    {
        QFETCH(QStringList, write);
        QFETCH(QString, read);
        QFETCH(QString, type);
        const QString key = QStringLiteral("testKey");
        // Every step is a process of its own, so the value has to go through the settings file to
        // be read back.
        QCOMPARE(tavrin(QStringList{QStringLiteral("defaults"), QStringLiteral("write"), key} + write).exitCode, 0);
        const ProcessRun r = tavrin({QStringLiteral("defaults"), QStringLiteral("read"), key});
        QCOMPARE(r.outText(), read + QLatin1Char('\n'));
        QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("read-type"), key}).outText(), QStringLiteral("Type is %1\n").arg(type));
        // The listing of all keys shows the value in the same form as the reading of one key,
        // after "testKey = ".
        QVERIFY(tavrin({QStringLiteral("defaults"), QStringLiteral("read")}).outText().contains(key + QStringLiteral(" = ") + read));
        QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("delete"), key}).exitCode, 0);
        // Proves that the delete worked, and leaves the shared home as it was for the next row.
        QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("read"), key}).exitCode, 1);
    }

    void defaultsRejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("no verb") << QStringList{"defaults"} << 64;
        QTest::newRow("write without value") << QStringList{"defaults", "write", "k"} << 64;
        QTest::newRow("type without value") << QStringList{"defaults", "write", "k", "-bool"} << 64;
        QTest::newRow("bad bool") << QStringList{"defaults", "write", "k", "-bool", "maybe"} << 64;
        QTest::newRow("bad int") << QStringList{"defaults", "write", "k", "-int", "12a"} << 64;
        QTest::newRow("bad date") << QStringList{"defaults", "write", "k", "-date", "tomorrow"} << 64;
        QTest::newRow("bad data") << QStringList{"defaults", "write", "k", "-data", "xyz"} << 64;
        QTest::newRow("unknown type") << QStringList{"defaults", "write", "k", "-float", "1"} << 64;
        QTest::newRow("empty key") << QStringList{"defaults", "write", "", "1"} << 64;
        // The C++ escape ends before the bracket, as that isn't a hexadecimal digit, so the key
        // holds one escape character followed by plain text.
        QTest::newRow("key with a control character") << QStringList{"defaults", "write", "k\x1b[2J", "1"} << 64;
        QTest::newRow("key with a line break") << QStringList{"defaults", "write", "k\nk", "1"} << 64;
        QTest::newRow("key of 129 characters") << QStringList{"defaults", "write", QString(129, QLatin1Char('k')), "1"} << 64;
        // A bare value is a string, as defaultsRoundTrip shows, and debugCaret holds a bool:
        // without -bool the word true has the wrong type for this key.
        QTest::newRow("known key, wrong type") << QStringList{"defaults", "write", "debugCaret", "true"} << 64;
        QTest::newRow("read an empty key") << QStringList{"defaults", "read", ""} << 64;
        // The last two rows are well-formed commands about a key that isn't there, so they end
        // with 1 and not 64.
        QTest::newRow("delete missing key") << QStringList{"defaults", "delete", "absentKey"} << 1;
        QTest::newRow("read missing key") << QStringList{"defaults", "read", "absentKey"} << 1;
    }
    void defaultsRejectsBadArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const ProcessRun r = tavrin(args);
        QCOMPARE(r.exitCode, code);
        QVERIFY(!r.errText().isEmpty());
        // A refused write must leave nothing behind, so the whole listing is read after each row.
        const QStringList lines = tavrin({QStringLiteral("defaults"), QStringLiteral("read")}).outText().split(QLatin1Char('\n'));
        QVERIFY(!std::any_of(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith(QStringLiteral("k =")); }));
        // The "(default)" mark means that no value is stored for the key, so this would catch the
        // wrongly typed write of the row above getting through.
        QVERIFY(lines.contains(QStringLiteral("debugCaret = 0 (default)")));
    }

    void defaultsTakeLongDataAndQuoteLittle_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("valid");
        // 22 digits repeated 6000 times are 132,000 characters, cut to 120,000: an even count,
        // which makes 60,000 bytes. Linux limits a single argument to 128 KiB, and the value stays
        // below that.
        const QString valid = QStringLiteral("0123456789abcdefABCDEF").repeated(6000).left(120000);
        QTest::newRow("120 KB of hex") << valid << true;
        // 120,001 digits leave the last byte with only one half.
        QTest::newRow("120 KB with one odd digit at the end") << valid + QLatin1Char('f') << false;
        // The wrong letter sits at index 60,000, so looking only at the length or at the start of
        // the text would miss it.
        QTest::newRow("120 KB with a letter in the middle") << QString(valid).replace(60000, 1, QLatin1Char('g')) << false;
    }
    void defaultsTakeLongDataAndQuoteLittle()
    {
        QFETCH(QString, hex);
        QFETCH(bool, valid);
        const ProcessRun w = tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("blob"), QStringLiteral("-data"), hex});
        if (valid) {
            QCOMPARE(w.exitCode, 0);
            const ProcessRun r = tavrin({QStringLiteral("defaults"), QStringLiteral("read"), QStringLiteral("blob")});
            // The hex digits are read back in lower case, so the capitals in the input have to be
            // lowered for the comparison.
            QCOMPARE(r.outText().trimmed(), QLatin1Char('<') + hex.toLower() + QLatin1Char('>'));
            QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("delete"), QStringLiteral("blob")}).exitCode, 0);
        } else {
            QCOMPARE(w.exitCode, 64);
            QVERIFY2(w.errText().contains(QStringLiteral("not hexadecimal data")), qPrintable(w.errText().left(300)));
            // The message may quote only a little of the value; with the whole of it, the text
            // would be over 120,000 characters long.
            QVERIFY2(w.errText().size() < 400, qPrintable(QString::number(w.errText().size())));
        }
    }

    void defaultsListEveryKeyOnAFreshProfile()
    {
        // Only the settings folder is new; the other variables still point into the shared home.
        QTemporaryDir fresh;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fresh.path());
        const ProcessRun r = tavrin({QStringLiteral("defaults"), QStringLiteral("read")}, {}, env);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The last two of these keys have no fixed default to show, so the text in brackets says
        // what applies instead. For installID the listing must not make the value just because it
        // was read.
        for (const char *line : {"provider = gemini (default)", "caretToolbar = 1 (default)", "translateTarget = EN (default)",
                                 "screenshotTarget = ZH (default)", "debugCaret = 0 (default)", "pendingUses = 0 (default)",
                                 "lastUpdateCheck = (default: never)", "installID = (default: made on first use)"})
            QVERIFY2(lines.contains(QLatin1String(line)), line);
        QVERIFY(r.outText().contains(QStringLiteral("shortcut.translate = <")));
        QVERIFY(r.outText().contains(QStringLiteral("(default: Ctrl+Shift+E)")));
        // With nothing stored, each line has to carry the mark; one without it would mean that a
        // value came from somewhere else.
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral("(default")), qPrintable(line));
        // A lower bound, so that new keys don't break the test while a listing that lost some
        // does.
        QVERIFY2(lines.size() >= 24, qPrintable(r.outText()));
        // Reading changed nothing: no file was made.
        QVERIFY(!QFileInfo::exists(fresh.filePath(QStringLiteral("tavrin/settings.json"))));

        // A stored value replaces its default line.
        QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("caretToolbar"), QStringLiteral("-bool"), QStringLiteral("false")}, {}, env).exitCode, 0);
        // Split without SkipEmptyParts, unlike the first listing: the final line break leaves one
        // empty entry, which is the 1 added in the size check. The number of keys itself stays the
        // same.
        const QStringList after = tavrin({QStringLiteral("defaults"), QStringLiteral("read")}, {}, env).outText().split(QLatin1Char('\n'));
        QVERIFY(after.contains(QStringLiteral("caretToolbar = 0")));
        QCOMPARE(after.size(), lines.size() + 1);
    }

    void defaultsSurviveASettingsFileThatNeverEnds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("2 MiB of valid JSON") << "huge";
        QTest::newRow("named pipe") << "fifo";
    }
    void defaultsSurviveASettingsFileThatNeverEnds()
    {
        QFETCH(QString, kind);
        QTemporaryDir profile;
        const QString folder = profile.filePath(QStringLiteral("tavrin"));
        // The odd file has to be in place before the first run, so the test makes the folder
        // itself.
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/settings.json");
        if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
        } else if (kind == QLatin1String("huge")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The padding is 2 << 20 = 2,097,152 blanks inside a valid object. Since the JSON
            // itself is fine, it is the size that gets it refused, and the provider must then read
            // as gemini and not as the openai in the file.
            f.write("{\"provider\": {\"string\": \"openai\"}" + QByteArray(2 << 20, ' ') + "}");
        } else {
            // Nobody writes to the pipe, so an ordinary blocking open for reading would wait
            // without end.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.path());
        // Each command ends (a run past the program timeout fails here), with the defaults.
        const ProcessRun read = tavrin({QStringLiteral("defaults"), QStringLiteral("read")}, {}, env);
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.outText().contains(QStringLiteral("provider = gemini (default)")), qPrintable(read.outText()));
        // The user is told where the old file went; the exit code is still 0, because the listing
        // itself worked.
        QVERIFY2(read.errText().contains(QStringLiteral("kept it as")), qPrintable(read.errText()));
        // Reading /dev/zero to its end would use up memory; the words looked for are the name of
        // the exception that this raises.
        QVERIFY(!read.errText().contains(QStringLiteral("bad_alloc")));
        // What was there is kept aside, as it was; the next write starts afresh.
        const QStringList aside = QDir(folder).entryList({QStringLiteral("settings.json.damaged-*")}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        const QFileInfo kept(folder + QLatin1Char('/') + aside.first());
        // The link itself was moved, not a copy of what it points to, so its target is unchanged.
        if (kind == QLatin1String("zero"))
            QCOMPARE(kept.symLinkTarget(), QStringLiteral("/dev/zero"));
        else if (kind == QLatin1String("huge"))
            QVERIFY(kept.size() > (2 << 20));
        const ProcessRun write = tavrin({QStringLiteral("defaults"), QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("1")}, {}, env);
        QCOMPARE(write.exitCode, 0);
        QCOMPARE(tavrin({QStringLiteral("defaults"), QStringLiteral("read"), QStringLiteral("k")}, {}, env).outText(), QStringLiteral("1\n"));
        // Hidden entries are included, so a lock file whose name starts with a dot would be found
        // too.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void standardInputIsReadWithABound_data()
    {
        // Each script ends in "$@", which the shell replaces with the tavrin command and its
        // arguments, so the command reads from the pipe.
        QTest::addColumn<QString>("shell"); ///< feeds the command's standard input
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");
        const QString tooLong = QStringLiteral("The text is too long; do it in parts (5,000 characters max).");
        // yes doesn't stop by itself, so the program has to give up reading once the limit is
        // passed and can't wait for the end of its input.
        QTest::newRow("endless pipe of words") << "yes 'a few words' | \"$@\"" << tooLong << 0;
        // Trimming would leave nothing of this input, so a limit on the trimmed text alone would
        // never be reached. What is read has to be bounded as well.
        QTest::newRow("endless pipe of blanks") << "yes ' ' | \"$@\"" << tooLong << 0;
        // The format pads the number 0 with zeros to a width of 5001, which makes one character
        // too many.
        QTest::newRow("5,001 characters") << "printf '%05001d' 0 | \"$@\"" << tooLong << 0;
        // The text is exactly at the limit, with three blanks before it and two line breaks after
        // it. It passes because the surrounding blanks don't count.
        QTest::newRow("5,000 characters inside blanks") << "{ printf '   '; printf '%05000d' 0; printf '\\n\\n'; } | \"$@\"" << QString() << 1;
        QTest::newRow("a NUL byte") << "printf 'Hello\\000world' | \"$@\"" << QStringLiteral("NUL bytes") << 0;
        // These bytes are "Hi" in little-endian UTF-16. They contain NULs too, yet the message
        // must name the encoding, unlike in the row above.
        QTest::newRow("UTF-16 text") << "printf 'H\\000i\\000' | \"$@\"" << QStringLiteral("not in UTF-8") << 0;
    }
    void standardInputIsReadWithABound()
    {
        QFETCH(QString, shell);
        QFETCH(QString, message);
        QFETCH(int, requests);
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("ok")));
        // The argument after the script becomes $0, so the extra "sh" is there to keep the
        // program's path in "$@". The exit status of a pipeline is that of its last command, so
        // r.exitCode is the one tavrin gave.
        const ProcessRun r = runProgram(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), shell, QStringLiteral("sh"), QStringLiteral(TAVRIN_BINARY), QStringLiteral("translate"),
                                         QStringLiteral("--base-url"), m_server->baseUrl().toString(), QStringLiteral("--model"), QStringLiteral("m")},
                                        environment());
        // Input that is refused must not cause a request, not even with the part already read.
        QCOMPARE(m_server->requests().size(), requests);
        if (message.isEmpty()) {
            QCOMPARE(r.exitCode, 0);
            // The server got the 5,000 zeros alone, with the blanks and line breaks around them
            // removed.
            QCOMPARE(m_server->requests().first().json().value(QStringLiteral("messages")).toArray().at(1).toObject()
                         .value(QStringLiteral("content")).toString(), QString(5000, QLatin1Char('0')));
        } else {
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
