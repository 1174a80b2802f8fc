// The access manager for occasional requests: shared while held, gone once let go of; and
// the bounded request every occasional caller makes.
#include "fakeaiserver.h"
#include "fakehttpserver.h"
#include "testtls.h"

#include "core/network.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;

// These tests share one process and its managers. Those that send a request start their own
// FakeHttpServer, most of them wait with Network::finish, and the fields of the returned
// Network::Answer are what they compare. releaseEndsWaitingRequests stands last because it drops
// the managers the others use.
class TestNetwork final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TestTls::trustInThisProcess();
    }

    // Runs inside the test run, while the application object still exists, so no manager outlives
    // it. After a full run this is the second releaseShared, which therefore has to bear being
    // called twice; when one test is run alone it is the first.
    void cleanupTestCase() { Network::releaseShared(); }

    void occasionalManagerIsSharedWhileHeldAndDeletedOnceLetGo()
    {
        std::shared_ptr<QNetworkAccessManager> first = Network::occasional();
        std::shared_ptr<QNetworkAccessManager> second = Network::occasional();
        QCOMPARE(first.get(), second.get());
        QVERIFY(first.get() != &Network::shared());
        // A QPointer becomes null when its object is destroyed and does not keep it alive, so it
        // can watch the manager without counting as a holder.
        const QPointer<QNetworkAccessManager> manager = first.get();
        first.reset();
        // Carries out deletions already queued. Had the first reset called deleteLater by mistake,
        // the manager would go here and the next check would notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(manager, "deleted while still held");
        second.reset();
        // Turns the event loop while it waits, so the manager may go at once or by a deferred
        // delete.
        QTRY_VERIFY(!manager);
        // Asking again after the old manager has gone must give a live one, not an empty pointer
        // left over from it.
        std::shared_ptr<QNetworkAccessManager> again = Network::occasional();
        QVERIFY(again);
    }

    // The last holder lets go from within the reply's own end, as a request's coroutine
    // does; the reply and its manager go after it, and the next request works.
    void lettingGoWhileAReplyEndsIsSafe()
    {
        FakeHttpServer server;
        server.routeJson(QStringLiteral("/x"), QByteArrayLiteral("{}"));
        QVERIFY(server.listen());
        // The second round shows that a request still works after the first round's manager has
        // been destroyed.
        for (int round = 0; round < 2; ++round) {
            std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
            const QPointer<QNetworkAccessManager> manager = network.get();
            QNetworkReply *reply = network->get(QNetworkRequest(server.url(QStringLiteral("/x"))));
            int status = 0;
            // The lambda drops the last reference while the reply is still emitting finished. The
            // manager is the reply's parent, so deleting it on the spot would destroy the reply in
            // the middle of its own signal; the deletion has to wait for the event loop.
            connect(reply, &QNetworkReply::finished, reply, [&] {
                status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                reply->deleteLater();
                network.reset();
            });
            // The manager can only go once the lambda has let go of it, so status is already set
            // when the next line compares it.
            QTRY_VERIFY(!manager);
            QCOMPARE(status, 200);
        }
    }

    void boundedRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<bool>("timedOut");
        // Exactly as long as the limit of 100 used below: 100 bytes must pass, and with one more
        // 'b' the 101 bytes must not.
        const QByteArray hundred(100, 'a');
        // Incompressible and many packets long, so that it arrives in pieces.
        QByteArray large(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char((i * 7919) >> 3);
        QTest::newRow("answer") << 200 << QByteArray("hello") << false << qint64(100) << QNetworkReply::NoError << false << false;
        QTest::newRow("body at the limit") << 200 << hundred << false << qint64(100) << QNetworkReply::NoError << false << false;
        // Passing the limit and passing the deadline both end as OperationCanceledError; only
        // tooLarge and timedOut tell them apart, so each row states both.
        QTest::newRow("body one past the limit") << 200 << hundred + 'b' << false << qint64(100) << QNetworkReply::OperationCanceledError << true
                                                 << false;
        // 1048576 bytes against a limit of 65536, so the limit is passed while most of the body is
        // still to come.
        QTest::newRow("long body past the limit") << 200 << large << false << qint64(64 * 1024) << QNetworkReply::OperationCanceledError
                                                  << true << false;
        QTest::newRow("error status keeps its body") << 404 << QByteArray("not here") << false << qint64(100)
                                                     << QNetworkReply::ContentNotFoundError << false << false;
        QTest::newRow("no answer before the deadline") << 200 << hundred << true << qint64(100) << QNetworkReply::OperationCanceledError
                                                       << false << true;
    }

    void boundedRequest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        QFETCH(qint64, limit);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, tooLarge);
        QFETCH(bool, timedOut);
        FakeHttpServer server;
        FakeHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        // With 0 the body is held back and the deadline has to end the request; -1 is for the rows
        // that must complete.
        reply.stallAfter = stall ? 0 : -1;
        server.route(QStringLiteral("/x"), reply);
        QVERIFY(server.listen());
        const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
        // The stalled row waits out its whole deadline, so that one is short. The others finish
        // early, and their long deadline only keeps a slow machine from failing them.
        const std::chrono::milliseconds deadline = stall ? 300ms : 20000ms;
        QElapsedTimer clock;
        clock.start();
        // waitFor turns the event loop until the task is done, which lets server and client run in
        // this one thread. The variable network keeps the manager alive for that time.
        const Network::Answer answer =
            QCoro::waitFor(Network::finish(network->get(QNetworkRequest(server.url(QStringLiteral("/x")))), {deadline, limit}));
        QCOMPARE(answer.error, error);
        QCOMPARE(answer.tooLarge, tooLarge);
        QCOMPARE(answer.timedOut, timedOut);
        // A body that was cut short is not handed over in part: the row with 101 bytes expects an
        // empty body, not the first 100 bytes.
        QCOMPARE(answer.body, tooLarge || stall ? QByteArray() : body);
        // A stalled request is judged by the clock instead of its status: ending before 300 ms
        // would mean that something other than the deadline stopped it.
        if (!stall)
            QCOMPARE(answer.status, status);
        else
            QVERIFY2(clock.elapsed() >= deadline.count(), qPrintable(QString::number(clock.elapsed())));
    }

    void unreachableServer()
    {
        // The inner block opens a server only to learn a port and closes it again, so that nothing
        // listens at the address when the request goes out.
        QUrl gone;
        {
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            gone = closed.url(QStringLiteral("/x"));
        }
        const Network::Answer answer = QCoro::waitFor(Network::finish(Network::shared().get(QNetworkRequest(gone)), {5000ms}));
        QCOMPARE(answer.error, QNetworkReply::ConnectionRefusedError);
        // No HTTP answer arrived, so there is no status to report and it stays 0. The refusal has
        // to come through as itself, not as a timeout.
        QCOMPARE(answer.status, 0);
        QVERIFY(!answer.timedOut);
    }

    // A download into a file: the sink gets every piece, and refusing one ends the request.
    void sinkTakesTheBody_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("all of it") << false;
        QTest::newRow("refused after the first piece") << true;
    }

    void sinkTakesTheBody()
    {
        QFETCH(bool, refuse);
        // 524288 bytes with varying content, so that a lost, repeated or swapped piece would show
        // in the comparison.
        QByteArray body(512 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char((i * 104729) >> 5);
        FakeHttpServer server;
        FakeHttpServer::Reply reply;
        reply.body = body;
        // Refused, the request ends although the rest never comes.
        if (refuse)
            reply.stallAfter = 1000;
        server.route(QStringLiteral("/file"), reply);
        QVERIFY(server.listen());
        QByteArray taken;
        int pieces = 0;
        // Returning false refuses the piece and ends the request. The piece is added to taken
        // before the refusal, so even the refusing row has something to compare. An answer with a
        // status other than 200 is refused without being counted.
        const auto sink = [&](const QByteArray &piece, const QNetworkReply &r) {
            if (r.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                return false;
            ++pieces;
            taken += piece;
            return !refuse;
        };
        const Network::Answer answer =
            QCoro::waitFor(Network::finish(Network::shared().get(QNetworkRequest(server.url(QStringLiteral("/file")))), {20000ms}, sink));
        QCOMPARE(answer.status, 200);
        // What goes to the sink is not collected a second time in the answer.
        QVERIFY(answer.body.isEmpty());
        if (refuse) {
            // One call exactly: after a refusal the sink must not be called again, even if more
            // data has already arrived.
            QCOMPARE(pieces, 1);
            QCOMPARE(answer.error, QNetworkReply::OperationCanceledError);
            QVERIFY(!answer.timedOut);
            // How much the first piece holds depends on the network, so taken is compared with a
            // prefix of its own length.
            QCOMPARE(taken, body.left(taken.size()));
        } else {
            QCOMPARE(answer.error, QNetworkReply::NoError);
            QCOMPARE(taken, body);
        }
    }

    // At exit the managers go with their requests; a task waiting for one ends with it.
    void releaseEndsWaitingRequests()
    {
        FakeHttpServer server;
        FakeHttpServer::Reply stalled;
        stalled.body = "never";
        stalled.stallAfter = 0;
        server.route(QStringLiteral("/slow"), stalled);
        QVERIFY(server.listen());
        // Stays empty until the coroutine has finished, which tells a task that is still waiting
        // from one that ended with an error.
        std::optional<Network::Answer> answer;
        // The lambda captures nothing and takes pointers as parameters, because a coroutine copies
        // its parameters into its frame, whereas captures live in the lambda object.
        const auto wait = [](QNetworkReply *reply, std::optional<Network::Answer> *out) -> QCoro::Task<void> {
            *out = co_await Network::finish(reply, {});
        };
        // This holder is still there when releaseShared is called, so the release may not depend
        // on the last holder letting go.
        const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
        QNetworkReply *reply = network->get(QNetworkRequest(server.url(QStringLiteral("/slow"))));
        QCoro::Task<void> task = wait(reply, &answer);
        // Waits until the server has seen the request, so that the release meets one under way and
        // not one still unsent.
        QTRY_COMPARE(server.count(QStringLiteral("/slow")), 1);
        Network::releaseShared();
        // No event loop turn lies between the release and this check: the waiting coroutine has to
        // be resumed and finished inside releaseShared.
        QVERIFY(answer);
        QCOMPARE(answer->error, QNetworkReply::OperationCanceledError);
        QVERIFY(!answer->timedOut);
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
