/*
 * Drives AIClient end to end against a scripted in-process server, and checks its URL rules, token
 * budget, fence stripping, answer readers and trust-store filter directly. Before each test,
 * init() builds a new settings environment, server and log capture, and client() returns a client
 * aimed at that server whose back-off waits are recorded in m_waits. A test queues replies, runs a
 * coroutine to its end with run(), and compares a short outcome string along with the requests the
 * server saw. Replies must be queued before the call that consumes them, and a test that destroys
 * m_server must take its URL and port first.
 */
#include "core/aiclient.h"
#include "core/answerstream.h"
#include "core/clock.h"
#include "core/network.h"
#include "core/prompts.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "testenvironment.h"
#include "core/caretlog.h"
#include "testtls.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

using namespace std::chrono;

namespace {

// Every client from client() carries this key, so tests can look for it in the Authorization
// header and make sure that it stays out of the log.
const QString kKey = QStringLiteral("sk-test-0123456789abcdef");

// Turns an asynchronous call into a blocking one by spinning an event loop until the task
// finishes. Sockets, timers and signals of this thread go on working meanwhile, which an
// in-process server and zero-delay timers rely on.
template<typename T>
T run(QCoro::Task<T> task)
{
    // The task is move-only, so it has to be handed on with std::move.
    return QCoro::waitFor(std::move(task));
}

// Reduces an error to a short word that data tables can hold. Only HTTP and redirect errors carry
// details: a 503 becomes "http 503", and a redirect adds the target, which it takes from body().
QString kindName(const AIError &e)
{
    if (const auto *r = std::get_if<RewriteError>(&e)) {
        switch (r->kind()) {
        case RewriteError::Kind::Http: return QStringLiteral("http %1").arg(r->code());
        case RewriteError::Kind::MissingKey: return QStringLiteral("missingKey");
        case RewriteError::Kind::MissingModel: return QStringLiteral("missingModel");
        case RewriteError::Kind::BadEndpoint: return QStringLiteral("badEndpoint");
        case RewriteError::Kind::TooLong: return QStringLiteral("tooLong");
        case RewriteError::Kind::NoChange: return QStringLiteral("noChange");
        case RewriteError::Kind::BadResponse: return QStringLiteral("badResponse");
        case RewriteError::Kind::Redirected: return QStringLiteral("redirected %1 to %2").arg(r->code()).arg(r->body());
        }
    }
    if (std::holds_alternative<TransportError>(e))
        return QStringLiteral("transport");
    // What is neither a rewrite nor a transport error is reported as a JSON error without a
    // further check, so a new alternative in AIError would show up under this name until it gets a
    // branch.
    return QStringLiteral("json");
}

// Folds success and failure into one comparable string. A text comes back as "ok: Bonjour", a list
// is joined with commas as in "ok: llama3,qwen", and an empty list gives "ok: " with nothing after
// it.
template<typename T>
QString outcome(const AIResult<T> &r)
{
    if (r.ok()) {
        // The branch must be chosen at compile time, because the list's join() call would not
        // compile for a QString value.
        if constexpr (std::is_same_v<T, QString>)
            return QStringLiteral("ok: ") + r.value();
        else
            return QStringLiteral("ok: ") + r.value().join(QLatin1Char(','));
    }
    return kindName(r.error());
}

// A scripted reply for a bare status code. The error body mentions neither a schema nor
// response_format, so a 400 made here is not mistaken for a refusal of the strict answer format,
// which would cause a second request.
FakeAIServer::Reply status(int code)
{
    return code == 200 ? FakeAIServer::chatAnswer(QStringLiteral("Bonjour")) : FakeAIServer::error(code, "{\"error\":{\"message\":\"busy\"}}");
}

} // namespace

// Lets a Reply be stored in a test data column and fetched again. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeAIServer::Reply)

class TestAIClient : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that a test can destroy the server midway and leave a port where nobody
    // listens.
    std::unique_ptr<FakeAIServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    // Optional, so that the capture can begin in init() and end in cleanup() instead of lasting as
    // long as the test object.
    std::optional<CaretLog::Capture> m_log;
    // An empty folder given as the only prompt folder, so that no prompt file can alter the system
    // prompt that requestIsBuiltExactly() compares word for word.
    QTemporaryDir m_noPrompts;
    // Mutable because client() is const but hands out a pointer through which the waits are
    // written.
    mutable QList<seconds> m_waits; ///< the waits of the clients made here

    // Makes a complete client for the current server; m_server must exist when this is called. The
    // sleep function keeps a pointer to m_waits, so the client must not outlive the test object.
    // Waits are cut to whole seconds when recorded: 1500 ms would be noted as 1 s.
    AIClient client(const QString &path = QStringLiteral("/v1")) const
    {
        AIClient c;
        c.provider = Provider::OpenAICompatible;
        c.baseURL = m_server->baseUrl(path);
        c.apiKey = kKey;
        c.model = QStringLiteral("test-model");
        c.promptFolders = {m_noPrompts.path()};
        // Waits are recorded, not slept.
        c.sleep = [waits = &m_waits](milliseconds d) -> QCoro::Task<void> {
            *waits << duration_cast<seconds>(d);
            // Makes the lambda a coroutine that ends without suspending, so a retry follows at
            // once and the tables of waits cost no real time.
            co_return;
        };
        return c;
    }
    // The mode decides how an unchanged answer is judged: translating reports it as noChange,
    // while reading, as in readJapanese(), accepts it. Tests whose answer may equal the input
    // choose between the two for that reason.
    static RewriteMode french() { return RewriteMode::translate(Languages::language(QStringLiteral("FR"))); }
    static RewriteMode readJapanese() { return RewriteMode::read(Languages::language(QStringLiteral("JA")), false); }


private Q_SLOTS:
    void initTestCase()
    {
        // Trust the server's throw-away certificate the way a user trusts a corporate CA.
        TestTls::trustInThisProcess();
    }
    // The shared network manager outlives single tests, so it is released here, while the
    // application object still exists.
    void cleanupTestCase()
    {
        m_server.reset();
        Network::releaseShared();
    }
    // Runs before every test and every data row. The environment comes first and the log capture
    // last; cleanup() takes them down in the opposite order. Clearing m_waits keeps one row's
    // waits out of the next row's comparison.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        m_waits.clear();
        m_log.emplace(CaretLog::Capture::Echo::on);
    }
    void cleanup()
    {
        m_log.reset();
        m_server.reset();
        m_env.reset();
    }

    // Shows that connectAhead() opens a connection without sending a request, and that the next
    // rewrite uses it: the connection count is 1 before the call and still 1 after it.
    void requestUsesTheConnectionOpenedAhead()
    {
        // A manager of its own, so no connection is kept alive from an earlier test.
        Network::releaseShared();
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        const AIClient c = client();
        c.connectAhead();
        // connectAhead() is not awaited, so the test polls, for at most 20 s, until the server has
        // seen the connection.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections(), 1, 20000);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(outcome(run(c.rewrite(QStringLiteral("Hello"), french()))), QStringLiteral("ok: Bonjour"));
        QCOMPARE(m_server->connections(), 1);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The callback counts once for a request that is attempted, even if the connection is refused,
    // and not at all when a check such as the missing model ends the call beforehand.
    void writtenIsReportedOnce_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("result");
        QTest::newRow("answered") << "answer" << 1 << "ok: Bonjour";
        QTest::newRow("refused connection") << "refused" << 1 << "transport";
        QTest::newRow("nothing sent") << "no model" << 0 << "missingModel";
    }

    void writtenIsReportedOnce()
    {
        QFETCH(QString, route);
        QFETCH(int, calls);
        QFETCH(QString, result);
        AIClient c = client();
        if (route == QLatin1String("answer")) {
            m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        } else if (route == QLatin1String("refused")) {
            // The address and the port are taken while the server still exists; after the reset
            // they could no longer be asked for.
            QUrl url = c.baseURL;
            url.setPort(m_server->port());
            m_server.reset();
            c.baseURL = url;
        } else {
            c.model.clear();
        }
        int written = 0;
        QCOMPARE(outcome(run(c.rewrite(QStringLiteral("Hello"), french(), [&] { ++written; }))), result);
        QCOMPARE(written, calls);
        if (!m_server)
            m_server = std::make_unique<FakeAIServer>();
    }

    // Pins down the whole request: method, path, headers and body. The user's text travels with
    // its outer blanks intact, whereas the answer " Bonjour le monde\n" comes back trimmed.
    void requestIsBuiltExactly()
    {
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral(" Bonjour le monde\n")));
        const QString text = QStringLiteral("  Hello world\n");
        QCOMPARE(outcome(run(client().rewrite(text, french()))), QStringLiteral("ok: Bonjour le monde"));

        QCOMPARE(m_server->requests().size(), 1);
        const FakeAIServer::Request req = m_server->requests().first();
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(req.headers.value("authorization"), "Bearer " + kKey.toUtf8());
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        // The check works because the prompt contains no colon followed by a blank, and because
        // the line break in the user's text is escaped in JSON, so a raw one could only come from
        // indented output.
        QVERIFY2(!req.body.contains(": ") && !req.body.contains('\n'), "the body is serialised compactly");

        // Compared as parsed objects, so the order of members does not matter but a missing, extra
        // or changed member fails. The 2000 in max_tokens is the smallest budget maxTokens()
        // gives.
        const QJsonObject expected = QJsonDocument::fromJson(
            "{\"model\":\"test-model\",\"messages\":[{\"role\":\"system\",\"content\":\"Rewrite the user's text c"
            "learly while preserving its meaning and tone. Return a valid JSON object with exactly one field, `te"
            "xt`, containing only the rewritten text.\"},{\"role\":\"user\",\"content\":\"  Hello world\\n\"}],\""
            "temperature\":0.4,\"max_tokens\":2000,\"response_format\":{\"type\":\"json_schema\",\"json_schema\":"
            "{\"name\":\"tavrin_rewrite_response\",\"strict\":true,\"schema\":{\"type\":\"object\",\"additionalPr"
            "operties\":false,\"properties\":{\"text\":{\"type\":\"string\",\"description\":\"The final rewritten"
            " text only, without labels, explanations, or prefaces.\"}},\"required\":[\"text\"]}}},\"stream\":true}").object();
        QCOMPARE(req.json(), expected);
    }

    void timeouts()
    {
        // Qt's transfer timeout restarts with every byte received, like the per-request
        // timeout of other platforms' URL loaders.
        QCOMPARE(client().chatRequest().transferTimeout(), 120000);
        QCOMPARE(client().modelsRequest().transferTimeout(), 15000);
    }

    // The endpoint names are appended to whatever path the base has. With an empty path the result
    // is "/models", with one slash and no version put in.
    void urlJoining_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("chat");
        QTest::addColumn<QByteArray>("models");
        QTest::newRow("gemini-style path") << "/v1beta/openai" << QByteArray("/v1beta/openai/chat/completions") << QByteArray("/v1beta/openai/models");
        QTest::newRow("host only") << "" << QByteArray("/chat/completions") << QByteArray("/models");
        QTest::newRow("v1") << "/v1" << QByteArray("/v1/chat/completions") << QByteArray("/v1/models");
    }
    void urlJoining()
    {
        QFETCH(QString, base);
        QFETCH(QByteArray, chat);
        QFETCH(QByteArray, models);
        // Replies are handed out in the order they were queued, so the chat answer must come
        // before the model list, matching the two calls below.
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("x")));
        m_server->enqueue(FakeAIServer::modelList({}));
        QVERIFY(run(client(base).rewrite(QStringLiteral("y"), readJapanese())).ok());
        QVERIFY(run(client(base).models()).ok());
        QCOMPARE(m_server->requests().at(0).path, chat);
        QCOMPARE(m_server->requests().at(1).path, models);
    }

    // Each row gives the statuses to serve, the number of requests expected, the waits in seconds
    // and the outcome. 429 and the 5xx codes are tried again after 1 s and then 3 s, three
    // attempts in all; other 4xx codes end the call at once.
    void retries_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("result");
        // Four replies are queued although three attempts are expected, so a fourth attempt would
        // still get a 503 and be caught by the request count alone.
        QTest::newRow("503 persists") << QList<int>{503, 503, 503, 503} << 3 << QList<int>{1, 3} << "http 503";
        QTest::newRow("429 then success") << QList<int>{429, 200} << 2 << QList<int>{1} << "ok: Bonjour";
        QTest::newRow("500, 599, success") << QList<int>{500, 599, 200} << 3 << QList<int>{1, 3} << "ok: Bonjour";
        QTest::newRow("501 is retried too") << QList<int>{501, 200} << 2 << QList<int>{1} << "ok: Bonjour";
        // The second status is judged afresh: the 503 costs a wait of 1 s, then the 401 ends the
        // call and is the error reported.
        QTest::newRow("busy then refused key") << QList<int>{503, 401} << 2 << QList<int>{1} << "http 401";
        // The 200 behind the refusal is bait. If a 401 were retried, the outcome would turn into
        // "ok: Bonjour" with two requests.
        QTest::newRow("401 not retried") << QList<int>{401, 200} << 1 << QList<int>{} << "http 401";
        QTest::newRow("403 not retried") << QList<int>{403, 200} << 1 << QList<int>{} << "http 403";
        QTest::newRow("400 not retried") << QList<int>{400, 200} << 1 << QList<int>{} << "http 400";
        QTest::newRow("402 not retried") << QList<int>{402, 200} << 1 << QList<int>{} << "http 402";
    }
    void retries()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, attempts);
        QFETCH(QList<int>, waits);
        QFETCH(QString, result);
        for (int s : statuses)
            m_server->enqueue(status(s));
        QCOMPARE(outcome(run(client().rewrite(QStringLiteral("Hello"), french()))), result);
        QCOMPARE(m_server->requests().size(), attempts);
        QList<seconds> expected;
        for (int w : waits)
            expected << seconds(w);
        // Compares the list as a whole, so the order, the length and the number of waits all
        // count. Rows without a retry expect an empty list.
        QCOMPARE(m_waits, expected);
    }

    // Two 503 replies force both waits, so this test takes at least 1 + 3 = 4 s. Only lower bounds
    // are checked, because a loaded machine may always take longer.
    void retryWaitsOnTheRealClockNeverEndEarly()
    {
        // Measured where the user would notice: between the requests' arrival at the service.
        AIClient onTheRealClock = client();
        // Replaces the recorder from client() with the real sleep; with the recorder the gaps
        // measured below would be close to zero.
        onTheRealClock.sleep = Clock::sleep;
        for (int s : {503, 503, 200})
            m_server->enqueue(status(s));
        QCOMPARE(outcome(run(onTheRealClock.rewrite(QStringLiteral("Hello"), french()))), QStringLiteral("ok: Bonjour"));
        const QList<FakeAIServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        const auto first = requests.at(1).received - requests.at(0).received;
        const auto second = requests.at(2).received - requests.at(1).received;
        QVERIFY2(first >= seconds(1), qPrintable(QString::number(duration_cast<milliseconds>(first).count())));
        QVERIFY2(second >= seconds(3), qPrintable(QString::number(duration_cast<milliseconds>(second).count())));
    }

    // Covers short and long waits, since Qt's coarse timers may fire up to 5 % early: a 600 ms
    // wait built on one alone could end after 570 ms.
    void clockSleepNeverEndsEarly_data()
    {
        QTest::addColumn<int>("ms");
        for (int ms : {1, 7, 20, 25, 80, 250, 600})
            QTest::addRow("%d ms", ms) << ms;
    }
    void clockSleepNeverEndsEarly()
    {
        QFETCH(int, ms);
        for (int i = 0; i < 5; ++i) {
            // The steady clock cannot be set back or forward, so a change of the system time does
            // not disturb the measurement.
            const auto start = std::chrono::steady_clock::now();
            QCoro::waitFor(Clock::sleep(milliseconds(ms)));
            const auto slept = std::chrono::steady_clock::now() - start;
            QVERIFY2(slept >= milliseconds(ms), qPrintable(QStringLiteral("%1 µs").arg(duration_cast<std::chrono::microseconds>(slept).count())));
        }
    }

    void networkErrorsAreNotRetried()
    {
        // Qt may itself resend once on a connection that closed early; what must not
        // happen is our back-off: no wait, and the failure surfaces as a transport error.
        FakeAIServer::Reply garbage;
        // This is no HTTP status line, so the reply fails in the protocol and has no status code
        // that could count as busy.
        garbage.raw = "SMTP ready\r\n\r\n";
        // A default reply answers however many connections come, which matters because the number
        // of resends is Qt's choice. For the same reason no request count is compared here.
        m_server->setDefaultReply(garbage);
        const AIResult<QString> r = run(client().rewrite(QStringLiteral("Hello"), french()));
        QCOMPARE(outcome(r), QStringLiteral("transport"));
        QVERIFY(m_waits.isEmpty());
    }

    // Both calls, rewrite() and models(), must report a refused connection as a transport error.
    // The client is made first because client() reads the address from the live server.
    void refusedPortIsATransportError()
    {
        AIClient c = client();
        const quint16 port = m_server->port();
        m_server.reset(); // nobody listens there any more
        QUrl url = c.baseURL;
        url.setPort(port);
        c.baseURL = url;
        QCOMPARE(outcome(run(c.rewrite(QStringLiteral("Hello"), french()))), QStringLiteral("transport"));
        QCOMPARE(outcome(run(c.models())), QStringLiteral("transport"));
        m_server = std::make_unique<FakeAIServer>();
    }

    void retryIsLoggedWithoutTheKey()
    {
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_server->enqueue(status(503));
        m_server->enqueue(status(200));
        QVERIFY(run(client().rewrite(QStringLiteral("Hello"), french())).ok());
        QFile log(CaretLog::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(log.readAll());
        // Matching the end leaves open what the line starts with and requires the retry notice to
        // be the last thing logged. The "1 s" is the wait asked for, although the recorder did not
        // sleep it.
        QVERIFY2(content.endsWith(QStringLiteral(" openai test-model: HTTP 503, trying again in 1 s\n")), qPrintable(content));
        QVERIFY(!content.contains(kKey));
    }

    // Some services reject the strict JSON schema. A 400, 404 or 422 whose body mentions "schema"
    // in any case, or "response_format", leads to one more request in the plain format. The same
    // codes without such a word, and a 401 even with it, end the call.
    void strictSchemaRefusal_data()
    {
        QTest::addColumn<QList<FakeAIServer::Reply>>("replies");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("result");
        const auto refuse = [](int code, const char *body) { return FakeAIServer::error(code, body); };
        QTest::newRow("400 mentions response_format")
            << QList<FakeAIServer::Reply>{refuse(400, "{\"error\":{\"message\":\"Unsupported value: 'response_format.type'\"}}"), status(200)} << 2 << "ok: Bonjour";
        QTest::newRow("422 mentions a SCHEMA in capitals")
            << QList<FakeAIServer::Reply>{refuse(422, "{\"detail\":\"JSON SCHEMA not supported\"}"), status(200)} << 2 << "ok: Bonjour";
        QTest::newRow("404 json_schema") << QList<FakeAIServer::Reply>{refuse(404, "json_schema unknown"), status(200)} << 2 << "ok: Bonjour";
        // The switch to the plain format does not use up the busy retries: 400 changes the format,
        // 503 is waited out, 200 succeeds, which makes three requests.
        QTest::newRow("plain retry has its own busy retries")
            << QList<FakeAIServer::Reply>{refuse(400, "schema"), status(503), status(200)} << 3 << "ok: Bonjour";
        // A second refusal is final even though it mentions the schema again; otherwise the client
        // could go on falling back without end.
        QTest::newRow("plain retry fails as it fails")
            << QList<FakeAIServer::Reply>{refuse(400, "schema"), refuse(400, "still schema")} << 2 << "http 400";
        QTest::newRow("400 without schema") << QList<FakeAIServer::Reply>{refuse(400, "{\"error\":\"model not found\"}"), status(200)} << 1 << "http 400";
        QTest::newRow("401 mentioning schema") << QList<FakeAIServer::Reply>{refuse(401, "schema"), status(200)} << 1 << "http 401";
    }
    void strictSchemaRefusal()
    {
        QFETCH(QList<FakeAIServer::Reply>, replies);
        QFETCH(int, requests);
        QFETCH(QString, result);
        for (const auto &r : replies)
            m_server->enqueue(r);
        QCOMPARE(outcome(run(client().rewrite(QStringLiteral("Hello"), french()))), result);
        QCOMPARE(m_server->requests().size(), requests);
        const QJsonObject strictFormat = m_server->requests().first().json().value(QStringLiteral("response_format")).toObject();
        QCOMPARE(strictFormat.value(QStringLiteral("type")).toString(), QStringLiteral("json_schema"));
        // Where a fallback took place, the last request must hold exactly the plain json_object
        // format with nothing left of the schema. This also covers the row in which the plain
        // request was itself repeated after a 503.
        if (requests > 1) {
            const QJsonObject plain = m_server->requests().last().json().value(QStringLiteral("response_format")).toObject();
            QCOMPARE(plain, (QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}));
        }
    }

    void errorBodyIsCut()
    {
        // The 503 is served as the default because the client asks three times before it gives up.
        // Of the 1000 bytes, 300 are kept for the error.
        FakeAIServer::Reply big = FakeAIServer::error(503, QByteArray(1000, 'h'));
        big.contentType = "text/html";
        m_server->setDefaultReply(big);
        AIResult<QString> r = run(client().rewrite(QStringLiteral("Hello"), french()));
        QVERIFY(r.rewriteError());
        QCOMPARE(r.rewriteError()->body(), QString(300, QLatin1Char('h')));

        // 299 ASCII bytes, then a two-byte character cut after its first byte.
        m_server->setDefaultReply(FakeAIServer::error(400, QByteArray(299, 'a') + "\xc3\xa9tail"));
        r = run(client().rewrite(QStringLiteral("Hello"), french()));
        QVERIFY(r.rewriteError());
        // The cut is made in bytes before decoding: 299 letters plus the first byte of "é" make
        // 300, and the decoder turns the lone byte into U+FFFD.
        QCOMPARE(r.rewriteError()->body(), QString(299, QLatin1Char('a')) + QChar(0xFFFD));
    }

    // The body column is the raw HTTP body. Most rows use the content helper, which puts the
    // model's own JSON as a string inside a chat answer, so there are two layers that can be
    // malformed.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("result");
        const auto content = [](const QString &c, const QString &finish = QStringLiteral("stop")) { return FakeAIServer::chatContent(c, finish).body; };
        // The inner JSON is valid and complete, yet the finish reason "length" wins: an answer
        // that hit the output budget is never passed off as whole.
        QTest::newRow("cut off by the budget") << content(QStringLiteral("{\"text\":\"complete\"}"), QStringLiteral("length")) << true << "tooLong";
        QTest::newRow("fenced on lines") << content(QStringLiteral("```json\n{\"text\": \"Salut\"}\n```")) << true << "ok: Salut";
        // Fence stripping removes the entire first line. Here that line holds everything, so
        // nothing is left to parse.
        QTest::newRow("fenced on one line") << content(QStringLiteral("```{\"text\": \"Salut\"}```")) << true << "badResponse";
        QTest::newRow("blank text") << content(QStringLiteral("{\"text\": \" \\n \\n\"}")) << true << "badResponse";
        QTest::newRow("text trimmed") << content(QStringLiteral("{\"text\": \" Salut\\n\"}")) << true << "ok: Salut";
        QTest::newRow("line breaks kept inside") << content(QStringLiteral("{\"text\": \"a\\n\\nb\"}")) << false << "ok: a\n\nb";
        QTest::newRow("text not a string") << content(QStringLiteral("{\"text\": 5}")) << true << "badResponse";
        QTest::newRow("inner not JSON") << content(QStringLiteral("Salut")) << true << "badResponse";
        QTest::newRow("inner array") << content(QStringLiteral("[{\"text\":\"a\"}]")) << true << "badResponse";
        QTest::newRow("no choices") << QByteArray("{\"choices\":[]}") << true << "badResponse";
        QTest::newRow("choices not an array") << QByteArray("{\"choices\":{\"message\":{}}}") << true << "badResponse";
        QTest::newRow("content null") << QByteArray("{\"choices\":[{\"message\":{\"content\":null}}]}") << true << "badResponse";
        QTest::newRow("top-level array") << QByteArray("[1,2]") << true << "badResponse";
        // A finish_reason of the wrong type is ignored instead of spoiling an otherwise good
        // answer.
        QTest::newRow("finish_reason not a string") << QByteArray("{\"choices\":[{\"finish_reason\":1,\"message\":{\"content\":\"{\\\"text\\\":\\\"ok\\\"}\"}}]}")
                                                    << true << "ok: ok";
        // Only an outer body that is no JSON at all counts as a JSON error. Valid JSON of the
        // wrong shape, or a model answer that is not JSON, is a badResponse.
        QTest::newRow("2xx plain text") << QByteArray("Service ready") << true << "json";
        // The answer is trimmed before it is compared with the input, so added blanks do not pass
        // for a translation.
        QTest::newRow("translate: same as input") << content(QStringLiteral("{\"text\": \"  Hello  \"}")) << true << "noChange";
        QTest::newRow("read: same as input") << content(QStringLiteral("{\"text\": \"Hello\"}")) << false << "ok: Hello";
        // "e" followed by U+0301 and the single character "é" are canonically equal, so the
        // comparison cannot be one of code units.
        QTest::newRow("translate: canonically equal")
            << content(QStringLiteral("{\"text\": \"Cafe\\u0301\"}")) << true << "noChange"; // input is "Café" precomposed
    }
    void answers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, translate);
        QFETCH(QString, result);
        FakeAIServer::Reply reply;
        reply.body = body;
        m_server->enqueue(reply);
        // The input depends on the row's name. Renaming the row so that "canonically" is gone
        // would send "Hello" instead, and its expected noChange would no longer hold.
        const QString input = QString::fromUtf8(QTest::currentDataTag()).contains(QStringLiteral("canonically")) ? QStringLiteral("Café")
                                                                                                               : QStringLiteral("Hello");
        QCOMPARE(outcome(run(client().rewrite(input, translate ? french() : readJapanese()))), result);
        // A bad answer is not asked for again: each of these rows must cost exactly one request.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Fixes the order of the checks: a missing key is reported before a missing model. Only an
    // empty key counts as missing; a single blank gets past that check and fails on the model.
    void checksBeforeAnyTraffic_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty key and model") << "" << "" << "Hi" << "missingKey";
        QTest::newRow("blank key is a key") << " " << "" << "Hi" << "missingModel";
        QTest::newRow("empty model") << "k" << "" << "Hi" << "missingModel";
        QTest::newRow("5001 characters") << "k" << "m" << QString(5001, QLatin1Char('a')) << "tooLong";
        // Each flag is one character for the reader but 4 UTF-16 units. This text is one character
        // over the limit of 5000, the counterpart of the accepted text in
        // limitCountsCharactersNotCodeUnits().
        QString flags;
        for (int i = 0; i < 5001; ++i)
            flags += QStringLiteral("🇫🇷");
        QTest::newRow("5001 flags") << "k" << "m" << flags << "tooLong";
    }
    void checksBeforeAnyTraffic()
    {
        QFETCH(QString, key);
        QFETCH(QString, model);
        QFETCH(QString, text);
        QFETCH(QString, result);
        AIClient c = client();
        c.apiKey = key;
        c.model = model;
        QCOMPARE(outcome(run(c.rewrite(text, french()))), result);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Exactly 5000 characters are accepted although they take 20000 UTF-16 units, so a limit based
    // on QString::size() would refuse this text.
    void limitCountsCharactersNotCodeUnits()
    {
        QString flags;
        for (int i = 0; i < 5000; ++i)
            flags += QStringLiteral("🇫🇷"); // 4 UTF-16 units, one character each
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("ok")));
        QCOMPARE(outcome(run(client().rewrite(flags, readJapanese()))), QStringLiteral("ok: ok"));
    }

    // The rows fit this sum: wide characters plus a third of the narrow ones, times 1.5, plus 200,
    // rounded down and held between 2000 and 8000. So 3000 CJK give 4500 + 200 = 4700, 6000 would
    // give 9200 and are capped at 8000, and 4999 Latin count as 1666, giving 2499 + 200 = 2699.
    void maxTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("budget");
        const QString cjk = QStringLiteral("中");
        QTest::newRow("empty") << QString() << 2000;
        QTest::newRow("1200 CJK") << cjk.repeated(1200) << 2000;
        QTest::newRow("1201 CJK") << cjk.repeated(1201) << 2001;
        QTest::newRow("3000 CJK") << cjk.repeated(3000) << 4700;
        QTest::newRow("5000 CJK") << cjk.repeated(5000) << 7700;
        QTest::newRow("6000 CJK") << cjk.repeated(6000) << 8000;
        QTest::newRow("3000 Latin") << QString(3000, QLatin1Char('a')) << 2000;
        QTest::newRow("4999 Latin") << QString(4999, QLatin1Char('a')) << 2699;
        // Together with the next row this marks the border between narrow and wide. As narrow
        // characters, 3602 count as 1200 and stay at 2000; as wide ones they would need 5603.
        QTest::newRow("U+2E7F is narrow") << QString(3602, QChar(0x2E7F)) << 2000;
        QTest::newRow("U+2E80 is wide") << QString(1201, QChar(0x2E80)) << 2001;
        // Each of these characters takes two UTF-16 units. Counting units would see 2402 wide
        // characters and give 3803 instead of 2001.
        QTest::newRow("astral scalars count once") << QStringLiteral("😀").repeated(1201) << 2001;
    }
    void maxTokens()
    {
        QFETCH(QString, text);
        QFETCH(int, budget);
        QCOMPARE(AIClient::maxTokens(text), budget);
    }

    // Outer blanks go first, then the whole opening line, then the closing fence. What stood
    // before the closing fence stays, such as the line break in "{}\n" or the blank in "{} ",
    // since a JSON parser does not mind it.
    void stripFences_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("no fence") << "  {\"text\":1}\n" << "{\"text\":1}";
        QTest::newRow("language word") << "```json\n{}\n```" << "{}\n";
        QTest::newRow("no closing fence") << "```\n{}" << "{}";
        QTest::newRow("one line") << "```{}```" << "";
        QTest::newRow("surrounding blanks") << "\n ```js\n{} ``` \n" << "{} ";
    }
    void stripFences()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(AIClient::stripFences(in), out);
    }

    // "models/" is removed wherever it stands, so "x/models/y" becomes "x/y" and the two gemini-b
    // entries fall together. Sorting goes by code unit, which puts "Zeta" before "alpha".
    void models_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");
        QTest::newRow("cleaned, unique, sorted")
            << QByteArray("{\"data\":[{\"id\":\"models/gemini-b\"},{\"id\":\"gemini-b\"},{\"id\":\"Zeta\"},{\"id\":\"alpha\"},{\"id\":\"x/models/y\"}]}")
            << "ok: Zeta,alpha,gemini-b,x/y";
        QTest::newRow("numeric ids skipped") << QByteArray("{\"data\":[{\"id\":7},{\"id\":\"m1\"},{\"name\":\"m2\"}]}") << "ok: m1";
        QTest::newRow("empty data") << QByteArray("{\"data\":[]}") << "ok: ";
        QTest::newRow("no data") << QByteArray("{\"object\":\"list\"}") << "ok: ";
        // JSON of an unexpected shape gives an empty list, not an error; only a body that cannot
        // be parsed fails.
        QTest::newRow("data of strings") << QByteArray("{\"data\":[\"m1\"]}") << "ok: ";
        QTest::newRow("top-level array") << QByteArray("[{\"id\":\"m\"}]") << "ok: ";
        QTest::newRow("not JSON") << QByteArray("<html>") << "json";
    }
    void models()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        FakeAIServer::Reply reply;
        reply.body = body;
        m_server->enqueue(reply);
        AIClient c = client();
        c.model.clear(); // the model list needs no model
        QCOMPARE(outcome(run(c.models())), result);
        const FakeAIServer::Request req = m_server->requests().first();
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.headers.value("authorization"), "Bearer " + kKey.toUtf8());
        QVERIFY(req.body.isEmpty());
    }

    // 429 and 503 are the codes rewrite() would try again. For the model list they must surface
    // after a single request and without a wait.
    void modelsAreNeverRetried_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("401") << 401;
        QTest::newRow("429") << 429;
        QTest::newRow("503") << 503;
    }
    void modelsAreNeverRetried()
    {
        QFETCH(int, code);
        m_server->setDefaultReply(FakeAIServer::error(code, "{}"));
        QCOMPARE(outcome(run(client().models())), QStringLiteral("http %1").arg(code));
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_waits.isEmpty());
    }

    // The server from init() is not a local plain-HTTP one, so a key is required there and its
    // absence ends the call before anything is sent.
    void modelsWithoutKeyMakeNoRequest()
    {
        AIClient c = client();
        c.apiKey.clear();
        QCOMPARE(outcome(run(c.models())), QStringLiteral("missingKey"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Two calls overlap on one server. The second must finish while the first is still waiting for
    // its reply, delayed by 300 ms, and each must get its own answer.
    void severalCallsInFlight()
    {
        FakeAIServer::Reply slow = FakeAIServer::chatAnswer(QStringLiteral("slow"));
        slow.delayMs = 300;
        m_server->enqueue(slow);
        m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("fast")));
        // The task is already running before anyone awaits it. The client is a temporary that is
        // gone after this statement, so a call in flight must not depend on the object it was
        // started from.
        auto first = client().rewrite(QStringLiteral("a"), readJapanese());
        QTRY_COMPARE(m_server->requests().size(), 1); // the slow answer is the first one's
        auto second = client().rewrite(QStringLiteral("b"), readJapanese());
        QCOMPARE(outcome(run(std::move(second))), QStringLiteral("ok: fast"));
        QCOMPARE(outcome(run(std::move(first))), QStringLiteral("ok: slow"));
    }

    // 307 and 308 repeat the method and body at the new address, and a GET follows a 302 just as
    // well, so each of these would carry the request to the other server if redirects were
    // followed.
    void redirectsToAnotherOriginNeverGetTheKey_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("models");
        QTest::newRow("307 translation") << 307 << false;
        QTest::newRow("308 translation") << 308 << false;
        QTest::newRow("307 model list") << 307 << true;
        QTest::newRow("302 model list") << 302 << true;
    }
    void redirectsToAnotherOriginNeverGetTheKey()
    {
        QFETCH(int, code);
        QFETCH(bool, models);
        FakeAIServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.setDefaultReply(models ? FakeAIServer::modelList({QStringLiteral("m")}) : FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        // The second server listens on a port of its own, which makes it a different origin even
        // though it runs on the same machine.
        const QString target = elsewhere.baseUrl().toString() + (models ? QStringLiteral("/models") : QStringLiteral("/chat/completions"));
        FakeAIServer::Reply redirect;
        redirect.raw = QStringLiteral("HTTP/1.1 %1 Moved\r\nLocation: %2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                           .arg(code)
                           .arg(target)
                           .toUtf8();
        m_server->setDefaultReply(redirect);

        const QString got = models ? outcome(run(client().models())) : outcome(run(client().rewrite(QStringLiteral("Hello"), french())));
        // The redirect is reported as an error of its own kind with its status and target, not as
        // a plain HTTP error.
        QCOMPARE(got, QStringLiteral("redirected %1 to %2").arg(code).arg(target));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
        // Stricter than the request count: not even a connection may be opened to the address the
        // redirect names.
        QCOMPARE(elsewhere.connections(), 0);
        const RewriteError e = RewriteError::redirected(code, target);
        QVERIFY(e.errorDescription().contains(target));
    }

    // Over plain HTTP on this machine the key is optional. With an empty one both calls work, and
    // the Authorization header is left out altogether instead of being sent empty.
    void localServerIsAskedWithoutKey()
    {
        FakeAIServer local(FakeAIServer::Transport::Plain);
        QVERIFY(local.listen());
        local.enqueue(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        local.enqueue(FakeAIServer::modelList({QStringLiteral("qwen"), QStringLiteral("llama3")}));
        AIClient c = client();
        c.baseURL = local.baseUrl();
        c.apiKey.clear();
        QVERIFY(!c.needsKey());
        QCOMPARE(outcome(run(c.rewrite(QStringLiteral("Hello"), french()))), QStringLiteral("ok: Bonjour"));
        QCOMPARE(outcome(run(c.models())), QStringLiteral("ok: llama3,qwen"));
        QCOMPARE(local.requests().size(), 2);
        for (const auto &request : local.requests())
            QVERIFY(!request.headers.contains("authorization"));
    }

    // These hosts resemble local ones: two names merely begin with a loopback address or with
    // localhost, and the last belongs to a private network. None of them is this machine, so plain
    // HTTP is refused.
    void plainHttpElsewhereIsRefusedBeforeAnyConnection_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1.example") << "127.0.0.1.example";
        QTest::newRow("localhost.example") << "localhost.example";
        QTest::newRow("private network") << "10.1.2.3";
    }
    void plainHttpElsewhereIsRefusedBeforeAnyConnection()
    {
        QFETCH(QString, host);
        AIClient c = client();
        // Uses the port of the running server, so that a connection that did reach this machine
        // would be counted below.
        c.baseURL = QUrl(QStringLiteral("http://%1:%2/v1").arg(host).arg(m_server->port()));
        QVERIFY(c.needsKey());
        QCOMPARE(outcome(run(c.rewrite(QStringLiteral("Hello"), french()))), QStringLiteral("badEndpoint"));
        QCOMPARE(outcome(run(c.models())), QStringLiteral("badEndpoint"));
        QCOMPARE(m_server->connections(), 0);
    }

    // Takes a certificate file and a colon-separated list of folders, and keeps only what the
    // system store does not already cover. A trailing slash makes no difference, and the empty
    // entry between two colons is dropped.
    void systemTrustStoreIsNotReadTwice()
    {
        const QString own = TestTls::certificatePath();
        QCOMPARE(Network::extraTrustLocations(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), QStringLiteral("/etc/ssl/certs/")),
                 QStringList());
        QCOMPARE(Network::extraTrustLocations(own, QStringLiteral("/opt/corp/ca:/etc/ssl/certs::/etc/pki/tls/certs")),
                 (QStringList{own, QStringLiteral("/opt/corp/ca")}));
        // A link to the system's bundle is the system's bundle.
        const QString bundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        // The bundle lies elsewhere on some systems, so the link is tested only where this path
        // exists. The link has a different name and folder, so it can only be recognised by
        // following it.
        if (QFileInfo::exists(bundle)) {
            QTemporaryDir dir;
            const QString link = dir.filePath(QStringLiteral("bundle.pem"));
            QVERIFY(QFile::link(bundle, link));
            QVERIFY(Network::isSystemTrustStore(link));
        }
        QVERIFY(!Network::isSystemTrustStore(own));
    }

    // The model's JSON as a service sends it: escapes, an escaped surrogate pair, a raw one.
    static QString answerJson() { return QStringLiteral("{\"text\": \" Bonjour \\\"le\\\" monde\\n\\ud83d\\ude00 \\u00e9\\\\ fin \u00e0 \U0001F600\"}"); }
    // The same answer decoded and without its outer blanks, as rewrite() delivers it. It must be
    // kept in step with answerJson().
    static QString answerText() { return QStringLiteral("Bonjour \"le\" monde\n\U0001F600 \u00e9\\ fin \u00e0 \U0001F600"); }

    void answerTextIsReadAcrossEverySplit()
    {
        const QString json = answerJson();
        // The reader does not trim, so the leading blank of the JSON string is expected here;
        // trimming is left to the client.
        const QString whole = QStringLiteral(" ") + answerText();
        for (qsizetype i = 0; i <= json.size(); ++i) {
            // Cuts the text into three pieces at i and j, either of which may be empty at the
            // edges. The first cut visits every position, so it also falls inside escapes and
            // between surrogate halves; the second moves in steps of 7 to keep the number of runs
            // down.
            for (qsizetype j = i; j <= json.size(); j += 7) {
                AnswerTextReader reader;
                QString last;
                for (const QString &piece : {json.left(i), json.mid(i, j - i), json.mid(j)}) {
                    reader.feed(piece);
                    // Only ever a prefix of the answer: no JSON around it, no half of a pair.
                    QVERIFY2(whole.startsWith(reader.text()), qPrintable(QStringLiteral("split at %1/%2: %3").arg(i).arg(j).arg(reader.text())));
                    // Text that has been shown is not taken back, whatever piece arrives next.
                    QVERIFY(reader.text().size() >= last.size());
                    last = reader.text();
                }
                QCOMPARE(reader.text(), whole);
                QVERIFY(reader.complete());
            }
        }
        // A code fence before the object and another member before "text" are not shown.
        AnswerTextReader fenced;
        // The first member is built to mislead: its string contains an escaped quote and a closing
        // brace, and a nested object follows. A reader that merely searched for quotes or braces
        // would lose its place before "text".
        fenced.feed(QStringLiteral("```json\n{\"note\": \"x\\\"}\", \"n\": [1, {\"a\": 2}], \"text\": \"ok\"}\n```"));
        QCOMPARE(fenced.text(), QStringLiteral("ok"));
    }

    void eventsAreReadAcrossEverySplit()
    {
        // Mixes CRLF and LF line ends, a comment line, an event name, and data with and without a
        // blank after the colon. Two data lines in one event are joined by a line break, which
        // gives "two\nlines".
        const QByteArray body = ": keep-alive\r\ndata: one\r\n\r\ndata: two\ndata: lines\n\nevent: x\ndata:three\n\ndata: [DONE]\n\n";
        const QList<QByteArray> expected{"one", "two\nlines", "three", "[DONE]"};
        for (qsizetype i = 0; i <= body.size(); ++i) {
            ServerSentEvents parser;
            QList<QByteArray> events = parser.feed(QByteArrayView(body).first(i));
            events += parser.feed(QByteArrayView(body).sliced(i));
            // finish() adds whatever the parser still holds once the input is over, so the
            // comparison covers all events of the body.
            events += parser.finish();
            QCOMPARE(events, expected);
        }
    }

    // A value of 0 stands for chunks of one UTF-16 unit each, which even splits the raw emoji over
    // two chunks.
    void streamedAnswerGrowsThenCompletes_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::newRow("one character a chunk") << 0;
        QTest::newRow("8 chunks") << 8;
    }
    void streamedAnswerGrowsThenCompletes()
    {
        QFETCH(int, pieces);
        const QString json = answerJson();
        QStringList chunks;
        // Rounds up so that no more than the wanted number of chunks results: with 8 pieces, a
        // text of 60 units would give 67 / 8 = 8 units per chunk.
        const qsizetype size = pieces == 0 ? 1 : (json.size() + pieces - 1) / pieces;
        for (qsizetype i = 0; i < json.size(); i += size)
            chunks << json.mid(i, size);
        m_server->enqueue(FakeAIServer::chatStream(chunks, pieces == 0 ? 3 : 25));
        QStringList seen;
        const auto onText = [&](const QString &soFar) {
            seen << soFar;
            return true;
        };
        QCOMPARE(outcome(run(client().rewrite(QStringLiteral("Hello"), french(), {}, onText))), QStringLiteral("ok: ") + answerText());
        // At least two reports prove that text arrived while the answer was still coming. The loop
        // then requires each to be a prefix of the final text and strictly longer than the one
        // before, so a chunk that adds no visible text must not be reported.
        QVERIFY(seen.size() >= 2);
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QVERIFY2(answerText().startsWith(seen.at(i)), qPrintable(seen.at(i)));
            if (i > 0)
                QVERIFY(seen.at(i).size() > seen.at(i - 1).size());
        }
        QCOMPARE(seen.last(), answerText());
        QCOMPARE(m_server->requests().first().json().value(QStringLiteral("stream")), QJsonValue(true));
    }

    // The last column is what the callback received last, which can differ from the outcome.
    // "Hello" is shown although the call ends as noChange, because the comparison needs the whole
    // answer. A service that answers without streaming never triggers the callback.
    void streamedAnswerOutcomes_data()
    {
        QTest::addColumn<FakeAIServer::Reply>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("lastShown");
        const QStringList pieces{QStringLiteral("{\"text\":\"Bon"), QStringLiteral("jour le"), QStringLiteral(" monde\"}")};
        QTest::newRow("cut short") << FakeAIServer::chatStream(pieces.mid(0, 2), 0, false) << "transport 1" << "Bonjour le";
        QTest::newRow("cut by the output budget") << FakeAIServer::chatStream(pieces.mid(0, 2), 0, true, QStringLiteral("length"))
                                                  << "tooLong" << "Bonjour le";
        QTest::newRow("unchanged as a whole") << FakeAIServer::chatStream({QStringLiteral("{\"text\":\"Hel"), QStringLiteral("lo\"}")})
                                              << "noChange" << "Hello";
        QTest::newRow("service ignoring stream") << FakeAIServer::chatAnswer(QStringLiteral("Bonjour")) << "ok: Bonjour" << "";
    }
    void streamedAnswerOutcomes()
    {
        QFETCH(FakeAIServer::Reply, reply);
        QFETCH(QString, outcome);
        QFETCH(QString, lastShown);
        m_server->enqueue(reply);
        QString shown;
        const AIResult<QString> r = run(client().rewrite(QStringLiteral("Hello"), french(), {}, [&](const QString &s) {
            shown = s;
            return true;
        }));
        // The column variable hides the function of the same name, hence the global qualifier.
        QString got = ::outcome(r);
        // Adds 1 if the connection was closed by the other side and 0 for another transport error,
        // so "transport 1" names the exact cause. The error is looked at only when there is one.
        if (const auto *t = r.ok() ? nullptr : std::get_if<TransportError>(&r.error()))
            got += QLatin1Char(' ') + QString::number(int(t->code == QNetworkReply::RemoteHostClosedError));
        QCOMPARE(got, outcome);
        QCOMPARE(shown, lastShown);
        if (got.startsWith(QLatin1String("transport"))) {
            // The message depends on the interface language, so it is fixed to English before the
            // text is compared.
            QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
            QCOMPARE(describe(r.error()), QStringLiteral("The connection to the AI service was lost before the answer was complete. Try again."));
        }
        // Once the service has begun to answer, a failure is not retried; the user would otherwise
        // see the text start over.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A busy status arrives before any text, so the ordinary back-off still applies to a streamed
    // call: one wait of 1 s, then the second request streams.
    void busyServiceIsRetriedBeforeTheStreamStarts()
    {
        m_server->enqueue(FakeAIServer::error(503, "{}"));
        m_server->enqueue(FakeAIServer::chatStream({QStringLiteral("{\"text\":\"Bonjour\"}")}));
        QCOMPARE(outcome(run(client().rewrite(QStringLiteral("Hello"), french(), {}, [](const QString &) { return true; }))),
                 QStringLiteral("ok: Bonjour"));
        QCOMPARE(m_waits, QList<seconds>{seconds(1)});
        QCOMPARE(m_server->requests().size(), 2);
    }

    // Returning false from the callback ends the call as cancelled. The later pieces must not be
    // reported any more, so "Bon" stays the only text seen.
    void streamEndsWhenNoLongerWanted()
    {
        m_server->enqueue(FakeAIServer::chatStream({QStringLiteral("{\"text\":\"Bon"), QStringLiteral("jour"), QStringLiteral("\"}")}, 200));
        QStringList seen;
        const AIResult<QString> r = run(client().rewrite(QStringLiteral("Hello"), french(), {}, [&](const QString &s) {
            seen << s;
            return false; // as Try Again does
        }));
        QVERIFY(!r.ok());
        const auto *t = std::get_if<TransportError>(&r.error());
        QVERIFY(t);
        QCOMPARE(t->code, QNetworkReply::OperationCanceledError);
        QCOMPARE(seen, QStringList{QStringLiteral("Bon")});
    }

    void cancelEndsTheRequestAtOnce_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while the answer streams") << "streaming";
        QTest::newRow("before the service answers") << "waiting";
        QTest::newRow("in the wait before another try") << "retrying";
    }
    void cancelEndsTheRequestAtOnce()
    {
        QFETCH(QString, when);
        // Shared between the call, the timer and the lambdas, so a timer that fires late still
        // finds a living object.
        auto cancel = std::make_shared<AIClient::Cancel>();
        AIClient c = client();
        // Cancels from the event loop on its next turn instead of from within the callback, so the
        // call is interrupted while it is suspended.
        const auto cancelSoon = [cancel] { QTimer::singleShot(0, [cancel] { cancel->cancel(); }); };
        if (when == QLatin1String("streaming")) {
            m_server->enqueue(FakeAIServer::chatStream({QStringLiteral("{\"text\":\"Bon"), QStringLiteral("jour"), QStringLiteral("\"}")}, 200));
        } else if (when == QLatin1String("waiting")) {
            FakeAIServer::Reply silent;
            silent.stall = true;
            m_server->enqueue(silent);
            // Waits until the request has reached the server, so the cancellation hits a call that
            // is waiting for an answer and not one that is still connecting.
            connect(m_server.get(), &FakeAIServer::requestReceived, this, cancelSoon);
        } else {
            m_server->enqueue(status(503));
            m_server->enqueue(status(200));
            // Cancels during the back-off. The 200 queued above would turn the call into a success
            // if the client went on to its next attempt regardless.
            c.sleep = [cancel](milliseconds) -> QCoro::Task<void> {
                cancel->cancel();
                co_return;
            };
        }
        QStringList seen;
        const AIResult<QString> r = run(c.rewrite(QStringLiteral("Hello"), french(), {}, [&](const QString &s) {
            seen << s;
            cancelSoon();
            return true;
        }, cancel));
        QVERIFY(!r.ok());
        const auto *t = std::get_if<TransportError>(&r.error());
        QVERIFY(t);
        QCOMPARE(t->code, QNetworkReply::OperationCanceledError);
        // Only the streaming case gets as far as showing text, and nothing may be added after the
        // cancellation.
        QCOMPARE(seen, when == QLatin1String("streaming") ? QStringList{QStringLiteral("Bon")} : QStringList{});
        // No other try is made once cancelled.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void baseURLRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url"); // empty: rejected
        QTest::newRow("plain") << "https://api.example.com/v1" << "https://api.example.com/v1";
        QTest::newRow("three trailing slashes") << "https://api.example.com/v1///" << "https://api.example.com/v1";
        QTest::newRow("blanks around") << " \thttps://api.example.com \t" << "https://api.example.com";
        QTest::newRow("http") << "http://api.example.com/v1" << "";
        QTest::newRow("http loopback") << "http://127.0.0.1:11434/v1/" << "http://127.0.0.1:11434/v1";
        QTest::newRow("http anywhere in 127/8") << "http://127.45.0.254:8080" << "http://127.45.0.254:8080";
        QTest::newRow("http localhost") << "http://localhost:1234/v1" << "http://localhost:1234/v1";
        QTest::newRow("http ::1") << "http://[::1]:8080/v1" << "http://[::1]:8080/v1";
        QTest::newRow("http 127.0.0.1.example") << "http://127.0.0.1.example/v1" << "";
        QTest::newRow("http localhost.example") << "http://localhost.example/v1" << "";
        QTest::newRow("http sub.localhost") << "http://evil.localhost/v1" << "";
        QTest::newRow("http private network") << "http://10.0.0.5:11434/v1" << "";
        QTest::newRow("http 128.0.0.1") << "http://128.0.0.1/v1" << "";
        QTest::newRow("http any address") << "http://0.0.0.0:8080/v1" << "";
        // The part before the @ is user info and the host is what follows it, so this address does
        // not count as local.
        QTest::newRow("http user info before a loopback host") << "http://localhost@evil.example/v1" << "";
        QTest::newRow("upper-case scheme") << "HTTPS://api.example.com" << "";
        QTest::newRow("no host") << "https:///v1" << "";
        QTest::newRow("not a URL") << "api.example.com" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("inner space") << "https://api.exa mple.com" << "";
    }
    void baseURLRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const auto parsed = AIClient::parseBaseURL(text);
        // A refused text yields no URL and is compared as an empty string, which is how the table
        // marks it.
        QCOMPARE(parsed ? parsed->toString() : QString(), url);
    }
};

// No windows are involved, so a core application is enough; it supplies the event loop that run()
// and the polling macros need.
QTEST_GUILESS_MAIN(TestAIClient)
#include "tst_aiclient.moc"
