// The local HTTP(S) server the other suites talk to, against Qt's own client: if it
// answered differently from what a test scripts, those suites would test the fake.
#include "fakehttpserver.h"
#include "testtls.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using Transport = FakeHttpServer::Transport;
Q_DECLARE_METATYPE(FakeHttpServer::Transport)

namespace {

/// What the client got for one request.
struct Fetched {
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
    /// Milliseconds from the request to each arrival of body bytes, with how many had come.
    QList<std::pair<qint64, qint64>> arrivals;
};

/// The test authority, which Qt's own client does not read from SSL_CERT_FILE.
QSslConfiguration trustingTestAuthority()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(TestTls::certificatePath()));
    return tls;
}

class Client
{
public:
    /// Sends the request and waits (bounded) until it ends; `transferTimeoutMs` gives up on
    /// a server that has gone quiet.
    Fetched fetch(const QUrl &url, const QByteArray &method = "GET", const QByteArray &body = {},
                  const QList<std::pair<QByteArray, QByteArray>> &headers = {}, int transferTimeoutMs = 0,
                  const std::optional<QSslConfiguration> &tls = std::nullopt)
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        request.setSslConfiguration(tls.value_or(trustingTestAuthority()));
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        auto fetched = std::make_shared<Fetched>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, fetched, &clock] {
            fetched->body += reply->readAll();
            fetched->arrivals.append({clock.elapsed(), fetched->body.size()});
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, fetched] {
            if (reply->isOpen())
                fetched->body += reply->readAll();
            fetched->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            fetched->contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            fetched->error = reply->error();
            fetched->finished = true;
            reply->deleteLater();
        });
        if (!QTest::qWaitFor([&] { return fetched->finished; }, 20000))
            reply->abort();
        return *fetched;
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace

class TestFakeHttpServer final : public QObject
{
    Q_OBJECT

    void transports()
    {
        QTest::addColumn<Transport>("transport");
        QTest::newRow("tls") << Transport::Tls;
        QTest::newRow("plain") << Transport::Plain;
    }

private Q_SLOTS:
    void recordsEachRequest_data() { transports(); }
    void recordsEachRequest()
    {
        QFETCH(Transport, transport);
        FakeHttpServer server(transport);
        QVERIFY(server.listen());
        QCOMPARE(server.url(QStringLiteral("/x")).scheme(), transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"));
        server.routeJson(QStringLiteral("/api/ping"), R"({"ok":true})");
        QSignalSpy received(&server, &FakeHttpServer::requestReceived);
        Client client;

        // A body split by no line breaks of its own, and one with the header/body separator
        // inside it: the server reads as many bytes as Content-Length says, no more.
        const QByteArray first = R"({"id":"a","n":1})", second = "line\r\n\r\nafter";
        const Fetched one = client.fetch(server.url(QStringLiteral("/api/ping")), "POST", first,
                                         {{"Content-Type", "application/json"}, {"X-Test-Header", "One"}});
        const Fetched two = client.fetch(QUrl(server.url(QStringLiteral("/api/ping")).toString() + QStringLiteral("?days=7")), "PUT", second);
        const Fetched three = client.fetch(server.url(QStringLiteral("/missing")));
        QCOMPARE(one.status, 200);
        QCOMPARE(one.body, QByteArray(R"({"ok":true})"));
        QCOMPARE(one.contentType, QByteArray("application/json"));
        QCOMPARE(two.status, 200);
        QCOMPARE(three.status, 404);
        QCOMPARE(three.error, QNetworkReply::ContentNotFoundError);

        QCOMPARE(received.size(), 3);
        const QList<FakeHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).method, QByteArray("POST"));
        QCOMPARE(requests.at(0).path, QByteArray("/api/ping"));
        QCOMPARE(requests.at(0).body, first);
        QCOMPARE(requests.at(0).json().value(QStringLiteral("id")).toString(), QStringLiteral("a"));
        QCOMPARE(requests.at(0).headers.value("x-test-header"), QByteArray("One"));
        QCOMPARE(requests.at(1).method, QByteArray("PUT"));
        QCOMPARE(requests.at(1).path, QByteArray("/api/ping?days=7"));
        QCOMPARE(requests.at(1).route(), QStringLiteral("/api/ping"));
        QCOMPARE(requests.at(1).body, second);
        QCOMPARE(requests.at(2).method, QByteArray("GET"));
        QVERIFY(requests.at(2).body.isEmpty());
        QVERIFY(requests.at(0).received <= requests.at(1).received);

        QCOMPARE(server.requestedPaths(), (QStringList{QStringLiteral("/api/ping"), QStringLiteral("/api/ping"), QStringLiteral("/missing")}));
        QCOMPARE(server.count(QStringLiteral("/api/ping")), 2);
        QCOMPARE(server.lastHeaders(QStringLiteral("/api/ping")).value("content-length"), QByteArray::number(second.size()));
        // One client, one connection kept alive between its requests.
        QCOMPARE(server.connections(), 1);
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
    }

    void routesComeBeforeTheQueueAndTheQueueBeforeTheDefault()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.routeJson(QStringLiteral("/routed"), "{}");
        FakeHttpServer::Reply first, second, fallback;
        first.body = "first";
        second.body = "second";
        fallback.status = 503;
        fallback.body = "fallback";
        server.enqueue(first);
        server.enqueue(second);
        Client client;
        QCOMPARE(client.fetch(server.url(QStringLiteral("/routed"))).body, QByteArray("{}"));
        QCOMPARE(client.fetch(server.url(QStringLiteral("/a"))).body, QByteArray("first"));
        QCOMPARE(client.fetch(server.url(QStringLiteral("/b"))).body, QByteArray("second"));
        QCOMPARE(client.fetch(server.url(QStringLiteral("/c"))).status, 404);
        server.setDefaultReply(fallback);
        QCOMPARE(client.fetch(server.url(QStringLiteral("/c"))).body, QByteArray("fallback"));
        server.unroute(QStringLiteral("/routed"));
        QCOMPARE(client.fetch(server.url(QStringLiteral("/routed"))).status, 503);
        server.enqueue(first);
        server.clearQueue();
        QCOMPARE(client.fetch(server.url(QStringLiteral("/d"))).status, 503);
    }

    void errorStatuses_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : {400, 401, 403, 422, 429, 500, 503})
            QTest::addRow("%d", status) << status;
        QTest::newRow("599 (no reason phrase of its own)") << 599;
    }
    void errorStatuses()
    {
        QFETCH(int, status);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply reply;
        reply.status = status;
        reply.body = R"({"error":{"message":"no"}})";
        server.setDefaultReply(reply);
        Client client;
        const Fetched got = client.fetch(server.url(QStringLiteral("/v1/models")));
        QCOMPARE(got.status, status);
        QVERIFY(got.error != QNetworkReply::NoError);
        // The body of an error still reaches the client, which shows its message.
        QCOMPARE(got.body, reply.body);
        // The connection stays usable for the next request.
        reply.status = 200;
        server.setDefaultReply(reply);
        QCOMPARE(client.fetch(server.url(QStringLiteral("/v1/models"))).status, 200);
        QCOMPARE(server.connections(), 1);
    }

    void slowAnswers()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply late;
        late.body = "late";
        late.delayMs = 300;
        FakeHttpServer::Reply trickled;
        trickled.body = QByteArray(4000, 'x') + "end";
        trickled.trickleBytes = 1000;
        trickled.trickleMs = 150;
        server.route(QStringLiteral("/late"), late);
        server.route(QStringLiteral("/trickled"), trickled);
        Client client;

        QElapsedTimer clock;
        clock.start();
        const Fetched answer = client.fetch(server.url(QStringLiteral("/late")));
        QCOMPARE(answer.body, QByteArray("late"));
        QVERIFY2(clock.elapsed() >= late.delayMs, qPrintable(QString::number(clock.elapsed())));

        // Five pieces, each written a gap after the one before: the body comes whole, and no
        // sooner than the last piece was due. The client saw part of it before the rest.
        const Fetched slow = client.fetch(server.url(QStringLiteral("/trickled")));
        QCOMPARE(slow.status, 200);
        QCOMPARE(slow.body, trickled.body);
        QVERIFY(slow.arrivals.size() >= 2);
        QVERIFY2(slow.arrivals.last().first >= 5 * trickled.trickleMs, qPrintable(QString::number(slow.arrivals.last().first)));
        QVERIFY(slow.arrivals.first().second < trickled.body.size());
    }

    void silentAnswers()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply stall;
        stall.stall = true;
        FakeHttpServer::Reply part;
        part.body = QByteArray(3000, 'p');
        part.stallAfter = 1000;
        server.route(QStringLiteral("/stall"), stall);
        server.route(QStringLiteral("/part"), part);
        Client client;

        // Never answered: the request arrived, and the client gives up on its own bound.
        const Fetched never = client.fetch(server.url(QStringLiteral("/stall")), "GET", {}, {}, 400);
        QVERIFY(never.finished);
        QCOMPARE(never.status, 0);
        QCOMPARE(never.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(server.count(QStringLiteral("/stall")), 1);

        // The head and a third of the body, then silence: the client has the third, no more.
        const Fetched cut = client.fetch(server.url(QStringLiteral("/part")), "GET", {}, {}, 400);
        QCOMPARE(cut.status, 200);
        QCOMPARE(cut.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(cut.body, part.body.left(part.stallAfter));
    }

    void closedConnections()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply drop;
        drop.drop = true;
        FakeHttpServer::Reply raw;
        raw.raw = "HTTP/1.1 203 Scripted\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\nraw!";
        FakeHttpServer::Reply unsized;
        unsized.body = "until the end";
        unsized.noLength = true;
        server.route(QStringLiteral("/drop"), drop);
        server.route(QStringLiteral("/raw"), raw);
        server.route(QStringLiteral("/unsized"), unsized);
        Client client;

        // Closed without a word: no status, an error of the connection. (Qt may try once
        // more on a connection that closed early; the server sees every attempt.)
        const Fetched dropped = client.fetch(server.url(QStringLiteral("/drop")));
        QCOMPARE(dropped.status, 0);
        QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(server.count(QStringLiteral("/drop")) >= 1);

        // Written as it is: what a test scripts byte for byte is what the client reads.
        const Fetched scripted = client.fetch(server.url(QStringLiteral("/raw")));
        QCOMPARE(scripted.status, 203);
        QCOMPARE(scripted.contentType, QByteArray("text/plain"));
        QCOMPARE(scripted.body, QByteArray("raw!"));

        // No length: the body ends where the server closes the connection.
        const Fetched whole = client.fetch(server.url(QStringLiteral("/unsized")));
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.error, QNetworkReply::NoError);
        QCOMPARE(whole.body, unsized.body);
    }

    void streamsEvents()
    {
        FakeHttpServer server(Transport::Plain);
        QVERIFY(server.listen());
        FakeHttpServer::Reply stream;
        stream.contentType = "text/event-stream";
        stream.events = {"one", "two", "[DONE]"};
        stream.eventDelayMs = 50;
        server.setDefaultReply(stream);
        QSignalSpy written(&server, &FakeHttpServer::eventWritten);
        Client client;
        const Fetched got = client.fetch(server.url(QStringLiteral("/v1/chat/completions")), "POST", "{}");
        QCOMPARE(got.status, 200);
        QCOMPARE(got.contentType, QByteArray("text/event-stream"));
        QCOMPARE(got.body, QByteArray("data: one\n\ndata: two\n\ndata: [DONE]\n\n"));
        QCOMPARE(written.size(), 3);
        QCOMPARE(written.at(2).at(0).toInt(), 2);
    }

    // The server presents the test certificate and nothing makes a client accept it but
    // trust: with the test authority alone it is accepted, with no authority refused.
    void tlsIsTrustedThroughTheTestAuthorityOnly()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.routeJson(QStringLiteral("/"), "{}");
        QFile pem(TestTls::certificatePath());
        QVERIFY(pem.open(QIODevice::ReadOnly));
        const QSslCertificate authority(pem.readAll(), QSsl::Pem);
        QVERIFY(!authority.isNull());
        QCOMPARE(authority.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("127.0.0.1")});

        QSslConfiguration only = QSslConfiguration::defaultConfiguration();
        only.setCaCertificates({authority});
        Client client;
        QCOMPARE(client.fetch(server.url(), "GET", {}, {}, 0, only).status, 200);

        QSslConfiguration none = QSslConfiguration::defaultConfiguration();
        none.setCaCertificates({});
        Client stranger;
        const Fetched refused = stranger.fetch(server.url(), "GET", {}, {}, 0, none);
        QCOMPARE(refused.status, 0);
        QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);

        // A program under test gets the same trust through its environment.
        const QProcessEnvironment env = TestTls::trustingEnvironment();
        QCOMPARE(env.value(QStringLiteral("SSL_CERT_FILE")), TestTls::certificatePath());
        QVERIFY(!env.contains(QStringLiteral("SSL_CERT_DIR")));
    }
};

QTEST_GUILESS_MAIN(TestFakeHttpServer)
#include "tst_fakehttpserver.moc"
