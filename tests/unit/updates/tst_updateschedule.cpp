/*
 * Drives the automatic update schedule through hours of waiting without any real delay. The
 * schedule gets its sleep function, its clock and its beat hook from the test: sleeps are recorded
 * and last until the gate's signal, and the time is whatever m_now holds. Lookups go to a local
 * release server whose requests are counted, and alerts land in a list that answers "Later". Each
 * test starts from a new environment, server and updater built in init(), and either opens the
 * gate or calls automaticCheck() directly.
 */
#include "fakehttpserver.h"
#include "testenvironment.h"
#include "testtls.h"
#include "updatetesthelpers.h"

#include "core/network.h"
#include "updates/updateconfig.h"
#include "updates/updates.h"
#include "updates/updateschedule.h"

#include "core/clock.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "settings/preferences.h"

#include <buildconfig.h>

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTimeZone>
#include <QTest>

#include <memory>

using namespace Updates;
using namespace std::chrono_literals;

/// Opens every wait the schedule is in.
class Gate final : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void go();
};

class TestUpdateSchedule final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ReleaseServer> m_server;
    Gate m_gate;
    QList<std::chrono::milliseconds> m_sleeps;
    QList<Alert> m_alerts;
    int m_beats = 0;
    QDateTime m_now;
    std::unique_ptr<Updater> m_updater;

    // Counts requests for the manifest only, so a further request to the GitHub address after a
    // failure does not show here.
    int lookups() const { return m_server->count(ReleaseServer::manifestPath()); }

    // The schedule keeps using m_updater and this object's members, so it has to be destroyed
    // before cleanup() runs. The tests ensure that by holding it in a local variable.
    std::unique_ptr<UpdateSchedule> schedule()
    {
        auto s = std::make_unique<UpdateSchedule>(*m_updater, [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            m_sleeps.append(d);
            // Suspends until the test emits go(). The length was noted just before, so a test can
            // check it while the schedule is still waiting.
            co_await qCoro(&m_gate, &Gate::go);
        });
        s->setBeatHook([this] { ++m_beats; });
        s->setNowForTesting([this] { return m_now; });
        return s;
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Qt's network threads end while the application object still exists.
        Network::releaseShared();
    }

    void initTestCase()
    {
        TestTls::trustInThisProcess();
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The texts compared are the English ones, whatever the system speaks.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        m_server = std::make_unique<ReleaseServer>();
        // The server has to be listening before config() is asked for addresses, which the updater
        // then keeps for the whole test.
        QVERIFY(m_server->listen());
        Config c = m_server->config();
        c.tempDir = m_env->root();
        // An installed copy that may replace itself.
        c.installRoot = m_env->root() + QStringLiteral("/apps/tavrin");
        QVERIFY(writeMetadata(c.installRoot, c.appId, QString::fromUtf8(BuildConfig::version)));
        m_updater = std::make_unique<Updater>(c);
        m_sleeps.clear();
        m_alerts.clear();
        m_beats = 0;
        m_now = QDateTime(QDate(2026, 12, 20), QTime(12, 0), Qt::UTC);
        Shell s;
        s.showAlert = [this](Alert alert) -> QCoro::Task<int> {
            m_alerts.append(alert);
            // The value is an index into the alert's buttons, so 1 declines the update and no
            // installation begins.
            co_return 1; // "Later"
        };
        // Keeps a test from opening a browser.
        s.openUrl = [](const QUrl &) {};
        m_updater->setShell(s);
    }

    void cleanup()
    {
        // Reverse order of creation: the updater goes before the server it asks and the
        // environment whose folder its configuration names.
        m_updater.reset();
        m_server.reset();
        m_env.reset();
    }

    void firstBeatAfter20SecondsThenEvery3Hours()
    {
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::automaticUpdateChecks, false));
        auto s = schedule();
        QSignalSpy beats(s.get(), &UpdateSchedule::beatFinished);
        s->start();
        s->start(); // once per process
        // Still a single entry after two calls to start(), so the second one began no second loop.
        QCOMPARE(m_sleeps, QList<std::chrono::milliseconds>{20000ms});
        QCOMPARE(m_beats, 0);
        for (int beat = 1; beat <= 3; ++beat) {
            // One emission ends one wait. After beat 1 two sleeps are on record, the first of 20
            // seconds and the next of 3 hours (3 × 3600 × 1000 = 10800000 ms).
            Q_EMIT m_gate.go();
            QTRY_COMPARE(beats.size(), beat);
            QCOMPARE(m_beats, beat);
            QCOMPARE(m_sleeps.size(), beat + 1);
            QCOMPARE(m_sleeps.last(), std::chrono::milliseconds(10800000));
        }
        // Switched off: the ping still rides on every beat, no lookup is made.
        QCOMPARE(lookups(), 0);
    }

    void destroyingTheScheduleEndsIt()
    {
        auto s = schedule();
        s->start();
        QCOMPARE(m_sleeps.size(), 1);
        s.reset();
        // With the schedule gone, opening the gate must not resume its loop: no beat is counted
        // and no second sleep is recorded.
        Q_EMIT m_gate.go();
        QTest::qWait(0);
        QCOMPARE(m_beats, 0);
        QCOMPARE(m_sleeps.size(), 1);
    }

    void oneRealCheckPer20Hours_data()
    {
        QTest::addColumn<qint64>("secondsSinceLast");
        QTest::addColumn<bool>("looks");
        // -1 is a marker for "no date stored", not a second in the future; the test body skips
        // writing the setting for it.
        QTest::newRow("never checked") << qint64(-1) << true;
        // 20 × 3600 = 72000 seconds. The limit itself is still too early; one second more is
        // enough.
        QTest::newRow("exactly 20 hours ago") << qint64(72000) << false;
        QTest::newRow("20 hours and a second ago") << qint64(72001) << true;
        QTest::newRow("an hour ago") << qint64(3600) << false;
        // A negative age puts the stored date an hour after m_now, and that too counts as checked
        // recently.
        QTest::newRow("in the future") << qint64(-3600) << false;
    }

    void oneRealCheckPer20Hours()
    {
        QFETCH(qint64, secondsSinceLast);
        QFETCH(bool, looks);
        if (secondsSinceLast != -1)
            QVERIFY(SettingsStore::standard().setDate(Preferences::Keys::lastUpdateCheck, m_now.addSecs(-secondsSinceLast)));
        // Offering the running version makes the lookup succeed, which is needed for the date to
        // be recorded, without raising an alert.
        m_server->offer(QString::fromUtf8(BuildConfig::version));
        auto s = schedule();
        QCoro::waitFor(s->automaticCheck());
        // The beat is counted in every row, including those where the lookup is skipped.
        QCOMPARE(m_beats, 1);
        QCOMPARE(lookups(), looks ? 1 : 0);
        if (looks)
            QCOMPARE(Preferences::lastUpdateCheck(), m_now);
    }

    void eachVersionIsAnnouncedOnce()
    {
        m_server->offer(QStringLiteral("90.0"));
        auto s = schedule();
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.last().kind, Alert::Kind::UpdateAvailable);
        QCOMPARE(m_alerts.last().message, QStringLiteral("Tavrin 90.0 is available"));
        QCOMPARE(Preferences::notifiedUpdate(), std::optional(QStringLiteral("90.0")));
        QCOMPARE(m_updater->available()->version, QStringLiteral("90.0"));
        QCOMPARE(m_updater->installMenuTitle(), L::newVersionMenu(QStringLiteral("90.0")));

        // The same version a day later: no alert, the tray keeps offering it.
        m_now = m_now.addSecs(72001);
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(lookups(), 2);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_updater->available()->version, QStringLiteral("90.0"));

        // A later version is announced, once.
        m_server->offer(QStringLiteral("90.1"));
        m_now = m_now.addSecs(72001);
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(m_alerts.size(), 2);
        QCOMPARE(m_alerts.last().message, QStringLiteral("Tavrin 90.1 is available"));
        m_now = m_now.addSecs(72001);
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(m_alerts.size(), 2);

        // The running version turns out current: the tray item goes.
        QSignalSpy changed(m_updater.get(), &Updater::availableChanged);
        m_server->offer(QString::fromUtf8(BuildConfig::version));
        m_now = m_now.addSecs(72001);
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(m_updater->available(), std::nullopt);
        QCOMPARE(changed.size(), 1);
        QVERIFY(m_updater->installMenuTitle().isEmpty());
        QCOMPARE(m_alerts.size(), 2);
    }

    void failedLookupsStaySilentAndRecordNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << 500;
        QTest::newRow("missing everywhere") << 404;
    }

    void failedLookupsStaySilentAndRecordNothing()
    {
        QFETCH(int, status);
        Release known;
        known.version = QStringLiteral("70.0");
        known.archive = QUrl(QStringLiteral("https://x.example/t.tar.gz"));
        // A release found earlier, to show that a failed lookup does not clear it.
        m_updater->setAvailable(known);
        // Both places a release can be looked up have to fail; if either answered, the check could
        // still succeed.
        m_server->routeJson(QStringLiteral("/site/download/latest.json"), "{}", status);
        m_server->routeJson(QStringLiteral("/api/repos/owner/tavrin/releases/latest"), "{}", status);
        auto s = schedule();
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(lookups(), 1);
        QVERIFY(m_alerts.isEmpty());
        QVERIFY(!SettingsStore::standard().contains(Preferences::Keys::lastUpdateCheck));
        QCOMPARE(m_updater->available(), std::optional(known));
        // The next beat tries again.
        QCoro::waitFor(s->automaticCheck());
        QCOMPARE(lookups(), 2);
    }
};

// No QApplication is created here, so message boxes are out of the question; the shell set in
// init() answers the alerts instead.
QTEST_GUILESS_MAIN(TestUpdateSchedule)
#include "tst_updateschedule.moc"
