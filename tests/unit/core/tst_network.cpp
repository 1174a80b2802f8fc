// The access manager for occasional requests: shared while held, gone once let go of.
#include "fakehttpserver.h"
#include "testtls.h"

#include "core/network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

class TestNetwork final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TestTls::trustInThisProcess();
    }

    void cleanupTestCase() { Network::releaseShared(); }

    void occasionalManagerIsSharedWhileHeldAndDeletedOnceLetGo()
    {
        std::shared_ptr<QNetworkAccessManager> first = Network::occasional();
        std::shared_ptr<QNetworkAccessManager> second = Network::occasional();
        QCOMPARE(first.get(), second.get());
        QVERIFY(first.get() != &Network::shared());
        const QPointer<QNetworkAccessManager> manager = first.get();
        first.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(manager, "deleted while still held");
        second.reset();
        QTRY_VERIFY(!manager);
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
        for (int round = 0; round < 2; ++round) {
            std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
            const QPointer<QNetworkAccessManager> manager = network.get();
            QNetworkReply *reply = network->get(QNetworkRequest(server.url(QStringLiteral("/x"))));
            int status = 0;
            connect(reply, &QNetworkReply::finished, reply, [&] {
                status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                reply->deleteLater();
                network.reset();
            });
            QTRY_VERIFY(!manager);
            QCOMPARE(status, 200);
        }
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
