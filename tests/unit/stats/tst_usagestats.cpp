/*
 * Checks the usage ping against a local fake server: recorded uses gather in the settings store,
 * pingIfDue() sends the count as JSON, and only an accepted answer reduces the count and stores
 * the time. The store is the state shared by the tests, recordUse() and the pinger, so tests
 * prepare it before pinging and read it again once sending() is false. Seeing the request at the
 * server is not enough, as the answer is handled later. The beat timer is tested on its own,
 * without the network.
 */
#include "buildconfig.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "settings/preferences.h"
#include "stats/usageschedule.h"
#include "stats/usagestats.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
namespace Keys = Preferences::Keys;

namespace {

SettingsStore &store() { return SettingsStore::standard(); }

} // namespace

class TestUsageStats final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeAIServer>(FakeAIServer::Transport::Plain);
        // The pinger takes its address from the server, so the server has to be listening first.
        QVERIFY(m_server->listen());
        m_pinger = std::make_unique<UsageStats::Pinger>(m_server->baseUrl(QStringLiteral("/api/ping")));
        // Despite its name, error() builds a reply with whatever status it is given; here it is
        // the success that tests get unless they set another.
        m_server->setDefaultReply(FakeAIServer::error(200, "{}"));
    }

    void cleanup()
    {
        // A ping still under way is allowed to finish before its pinger and server go; the shared
        // network object is released after both.
        waitIdle();
        m_pinger.reset();
        m_server.reset();
        Network::releaseShared();
        m_env.reset();
    }

    void endpointFromBuildSetting()
    {
        const QUrl url = UsageStats::endpoint();
        QCOMPARE(UsageStats::Pinger().endpoint(), url);
        // A base setting that ends in a slash loses that one character before the comparison, so
        // it may be written either way. The check for a double slash below covers the joint.
        QVERIFY(url.toString().startsWith(QString::fromUtf8(BuildConfig::statsBaseUrl).chopped(
            QString::fromUtf8(BuildConfig::statsBaseUrl).endsWith(QLatin1Char('/')) ? 1 : 0)));
        QCOMPARE(url.path().right(9), QStringLiteral("/api/ping"));
        QVERIFY(!url.path().contains(QStringLiteral("//")));
    }

    void firstPingSendsAtOnceWithExactlyFourMembers()
    {
        QVERIFY(!store().contains(Keys::lastPing));
        QVERIFY(!store().contains(Keys::installID));
        QSignalSpy received(m_server.get(), &FakeAIServer::requestReceived);
        const QDateTime before = QDateTime::currentDateTimeUtc();

        m_pinger->pingIfDue();
        // True before the event loop runs, so a second call in the same pass can already see that
        // a ping is under way.
        QVERIFY(m_pinger->sending());
        QVERIFY(received.wait(30000));
        // The signal only says that the request arrived. The store is updated when the answer has
        // come back, so wait for that before reading it.
        waitIdle();

        QCOMPARE(m_server->requests().size(), 1);
        const FakeAIServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/ping"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // Nothing that could tell one user from another rides along in the headers.
        for (const char *name : {"cookie", "authorization", "referer", "x-forwarded-for"})
            QVERIFY2(!request.headers.contains(name), name);
        // Left alone, Qt fills this header from the system locale, which would reveal the user's
        // language.
        QCOMPARE(request.headers.value("accept-language"), QByteArray("*"));

        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        QVERIFY(doc.isObject());
        const QJsonObject body = doc.object();
        QStringList keys = body.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("uses"),
                                    QStringLiteral("version")}));
        QVERIFY(body.value(QStringLiteral("id")).isString());
        const QString id = body.value(QStringLiteral("id")).toString();
        // Lower-case hex in groups of 8-4-4-4-12, without braces. The same text must be in the
        // store, so that later pings can carry the same id.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                     .match(id).hasMatch(), qPrintable(id));
        QCOMPARE(store().string(Keys::installID).value_or(QString()), id);
        QCOMPARE(body.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
        QCOMPARE(body.value(QStringLiteral("version")).toString(), QString::fromLatin1(BuildConfig::version));
        QVERIFY(body.value(QStringLiteral("uses")).isDouble());
        // isDouble() holds for any JSON number; the variant's type shows that the count was
        // written as an integer.
        QCOMPARE(body.value(QStringLiteral("uses")).toVariant().typeId(), int(QMetaType::LongLong));
        QCOMPARE(body.value(QStringLiteral("uses")).toInteger(), 0);

        const QDateTime lastPing = store().date(Keys::lastPing).value_or(QDateTime());
        QVERIFY(lastPing.isValid());
        // A second of slack on either side lets a stored time cut to whole seconds still pass.
        QVERIFY(lastPing >= before.addSecs(-1) && lastPing <= QDateTime::currentDateTimeUtc().addSecs(1));
        // The fallback of -1 tells a missing key from a count of 0.
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 0);

        // Acknowledged just now: not due again.
        m_pinger->pingIfDue();
        QVERIFY(!m_pinger->sending());
    }

    void usesRecordedInFlightStay()
    {
        QVERIFY(store().setInteger(Keys::pendingUses, 5));
        FakeAIServer::Reply slow = FakeAIServer::error(200, "{}");
        // Holds the answer back long enough to record uses while the ping is in flight.
        slow.delayMs = 300;
        m_server->enqueue(slow);
        QSignalSpy received(m_server.get(), &FakeAIServer::requestReceived);

        m_pinger->pingIfDue();
        QVERIFY(received.wait(30000));
        QCOMPARE(m_server->requests().first().json().value(QStringLiteral("uses")).toInteger(), 5);
        QVERIFY(m_pinger->sending());
        for (int i = 0; i < 3; ++i)
            UsageStats::recordUse();
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 8);
        waitIdle();
        // 5 were sent and 3 came in meanwhile, making 8; the answer takes off the 5 it
        // acknowledged and leaves 3. Resetting to 0 would lose them.
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 3);
    }

    void failureKeepsEverything_data()
    {
        QTest::addColumn<FakeAIServer::Reply>("reply");
        FakeAIServer::Reply stall;
        stall.stall = true;
        FakeAIServer::Reply drop;
        drop.drop = true;
        QTest::newRow("500") << FakeAIServer::error(500, "{}");
        QTest::newRow("404") << FakeAIServer::error(404, "not here");
        // HTTP counts 204 as success, but the ping does not: the count and the date must stay as
        // they were.
        QTest::newRow("204") << FakeAIServer::error(204, "");
        QTest::newRow("connection dropped") << drop;
        QTest::newRow("no answer, timeout") << stall;
    }

    void failureKeepsEverything()
    {
        QFETCH(FakeAIServer::Reply, reply);
        // The answer deadline shortened so a stalled server does not hold the test for 10 s.
        m_pinger = std::make_unique<UsageStats::Pinger>(m_server->baseUrl(QStringLiteral("/api/ping")), 500ms);
        // 72001 + 3600 = 75601 seconds, about 21 hours ago and past the limit of 20, so a ping is
        // due.
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-72001 - 3600);
        QVERIFY(store().setDate(Keys::lastPing, old));
        QVERIFY(store().setInteger(Keys::pendingUses, 7));
        // Every attempt fails: the network stack may try a dropped connection once more.
        m_server->setDefaultReply(reply);
        QSignalSpy received(m_server.get(), &FakeAIServer::requestReceived);

        QElapsedTimer clock;
        clock.start();
        m_pinger->pingIfDue();
        QVERIFY(received.wait(30000));
        waitIdle();
        if (reply.stall)
            QVERIFY2(clock.elapsed() >= 500, "gave up before the deadline");
        QCOMPARE(store().date(Keys::lastPing).value_or(QDateTime()), old);
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 7);

        // The next beat tries again with the same count and succeeds.
        const qsizetype tried = m_server->requests().size();
        m_server->setDefaultReply(FakeAIServer::error(200, "{}"));
        m_pinger->pingIfDue();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), tried + 1, 30000);
        waitIdle();
        QCOMPARE(m_server->requests().last().json().value(QStringLiteral("uses")).toInteger(), 7);
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 0);
        // Falling back to the old date makes a missing key fail as well.
        QVERIFY(store().date(Keys::lastPing).value_or(old) > old);
    }

    void unansweredPingGivesUpAfterTenSeconds()
    {
        FakeAIServer::Reply stall;
        stall.stall = true;
        m_server->setDefaultReply(stall);
        QVERIFY(store().setInteger(Keys::pendingUses, 2));
        QSignalSpy received(m_server.get(), &FakeAIServer::requestReceived);
        QElapsedTimer clock;
        clock.start();
        m_pinger->pingIfDue();
        QVERIFY(received.wait(30000));
        // waitIdle() allows 30 s; this wait is longer because the pinger from init() runs with its
        // default deadline, which the next line requires to be at least 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!m_pinger->sending(), 60000);
        QVERIFY2(clock.elapsed() >= 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!store().contains(Keys::lastPing));
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 2);
    }

    void dueOnlyAfterTwentyHours_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<bool>("sends");
        // -1 marks the row in which no date is stored at all; it is not read as an offset.
        QTest::newRow("never") << qint64(-1) << true;
        QTest::newRow("an hour ago") << qint64(3600) << false;
        QTest::newRow("19.9 hours ago") << qint64(71600) << false;
        // The limit is 20 × 3600 = 72000 seconds: 71600 falls short of it and 72060 is a minute
        // past.
        QTest::newRow("20 hours and a minute ago") << qint64(72060) << true;
        QTest::newRow("a week ago") << qint64(7 * 86400) << true;
        // A negative age puts the stored date a day ahead, as after the clock was set back; that
        // is not due.
        QTest::newRow("in the future") << qint64(-86400) << false;
    }

    void dueOnlyAfterTwentyHours()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(bool, sends);
        if (secondsAgo != -1)
            QVERIFY(store().setDate(Keys::lastPing, QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)));
        m_pinger->pingIfDue();
        // Read before the event loop runs, so even a fast answer cannot have cleared it yet.
        QCOMPARE(m_pinger->sending(), sends);
        waitIdle();
        QCOMPARE(m_server->requests().size(), sends ? 1 : 0);
    }

    void oneAtATime()
    {
        FakeAIServer::Reply slow = FakeAIServer::error(200, "{}");
        slow.delayMs = 300;
        m_server->enqueue(slow);
        QSignalSpy received(m_server.get(), &FakeAIServer::requestReceived);
        m_pinger->pingIfDue();
        m_pinger->pingIfDue();
        QVERIFY(received.wait(30000));
        // The first two calls come before the request has arrived, this one while the answer is
        // being held back; all three must lead to one request.
        m_pinger->pingIfDue();
        waitIdle();
        QCOMPARE(m_server->requests().size(), 1);
    }

    void switchedOffCountsAndSendsNothing()
    {
        QVERIFY(store().setInteger(Keys::pendingUses, 4));
        QVERIFY(store().setBoolean(Keys::anonymousStats, false));
        UsageStats::recordUse();
        UsageStats::recordUse();
        QCOMPARE(store().integer(Keys::pendingUses).value_or(-1), 4);
        m_pinger->pingIfDue();
        QVERIFY(!m_pinger->sending());
        // While statistics are off, not even an id is created.
        QVERIFY(!store().contains(Keys::installID));

        // Switched back on, the kept count goes out, and it is the only request the server saw.
        QVERIFY(store().setBoolean(Keys::anonymousStats, true));
        UsageStats::recordUse();
        m_pinger->pingIfDue();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 30000);
        waitIdle();
        // The 4 from before plus the 1 recorded after switching on; the two recorded while off
        // would have made it 7.
        QCOMPARE(m_server->requests().first().json().value(QStringLiteral("uses")).toInteger(), 5);
    }

    void scheduleBeatsNeverEarly()
    {
        int beats = 0;
        QElapsedTimer clock;
        QList<qint64> at;
        UsageSchedule schedule({150ms, 400ms}, [&] {
            ++beats;
            at.append(clock.elapsed());
        });
        QSignalSpy fired(&schedule, &UsageSchedule::fired);
        clock.start();
        schedule.start();
        QVERIFY(schedule.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(beats >= 3, 30000);
        schedule.stop();
        QCOMPARE(fired.size(), beats);
        // The limits count from the start of the clock: 150 ms for the first beat, 400 for the
        // second and 2 × 400 = 800 for the third. They bound only how early a beat may come, so a
        // slow machine does not fail the test.
        QVERIFY2(at[0] >= 150, qPrintable(QString::number(at[0])));
        QVERIFY2(at[1] >= 400, qPrintable(QString::number(at[1])));
        QVERIFY2(at[2] >= 800, qPrintable(QString::number(at[2])));
        const int stopped = beats;
        QVERIFY(!schedule.isActive());
        // 900 ms covers more than two intervals of 400, so a timer still running would show
        // itself.
        QVERIFY(!fired.wait(900));
        QCOMPARE(beats, stopped);
    }

private:
    // Polls the event loop until the pinger has settled, whether by answer, failure or deadline,
    // and returns at once when nothing was sent. Not being a slot keeps Qt Test from running it as
    // a test.
    void waitIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_pinger->sending(), 30000);
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<UsageStats::Pinger> m_pinger;
    std::unique_ptr<FakeAIServer> m_server;
};

// Runs with a QCoreApplication: the network and timers need an event loop, but no display.
QTEST_GUILESS_MAIN(TestUsageStats)
#include "tst_usagestats.moc"
