/*
 * Runs the automatic update check as a chain of coroutines. start() clears leftovers and launches
 * run(), which sleeps, awaits one automaticCheck() and sleeps again until the schedule is
 * destroyed. The schedule can vanish during any wait, so code after a co_await tests a QPointer
 * before touching members.
 */
#include "updateschedule.h"

#include "release.h"
#include "updates.h"

#include "core/clock.h"
#include "core/settingsstore.h"
#include "settings/preferences.h"

#include <QPointer>

UpdateSchedule::UpdateSchedule(Updates::Updater &updater, Clock::Sleeper sleep, QObject *parent)
    : QObject(parent)
    , m_updater(updater)
    , m_sleep(std::move(sleep))
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
{
}

UpdateSchedule::~UpdateSchedule() = default;

void UpdateSchedule::start()
{
    if (m_started)
        return;
    m_started = true;
    m_updater.removeLeftovers();
    run();
}

QCoro::Task<void> UpdateSchedule::run()
{
    QPointer<UpdateSchedule> self(this);
    // A copy: the schedule may go while a wait runs.
    const Clock::Sleeper sleep = m_sleep;
    co_await sleep(kFirstDelay);
    while (self) {
        co_await self->automaticCheck();
        if (!self)
            co_return;
        co_await sleep(kInterval);
    }
}

QCoro::Task<void> UpdateSchedule::automaticCheck()
{
    QPointer<UpdateSchedule> self(this);
    // The updater outlives the schedule, which may be gone once the beat has ended.
    Updates::Updater &updater = m_updater;
    if (m_beat)
        m_beat();
    auto finish = [&self] {
        if (self)
            Q_EMIT self->beatFinished();
    };
    if (!Preferences::automaticUpdateChecks()) {
        finish();
        co_return;
    }
    const QDateTime now = m_now();
    const qint64 since = Preferences::lastUpdateCheck().secsTo(now);
    // Beats come 10800 s apart: the sixth after a lookup sees about 64800 and skips, the seventh
    // about 75600 and asks. A clock set back gives a negative value and also skips.
    if (since <= kMinimumSecondsBetweenChecks) {
        finish();
        co_return;
    }
    const Updates::LookupOutcome outcome = co_await updater.latestRelease();
    const Updates::Release *release = std::get_if<Updates::Release>(&outcome);
    // A failed lookup leaves lastUpdateCheck alone, so the next beat tries again.
    if (!release || !self) {
        finish();
        co_return;
    }
    SettingsStore &store = SettingsStore::standard();
    (void)store.setDate(Preferences::Keys::lastUpdateCheck, self->m_now());
    if (!Updates::isNewer(release->version, updater.currentVersion())) {
        updater.setAvailable(std::nullopt);
        finish();
        co_return;
    }
    updater.setAvailable(*release);
    if (Preferences::notifiedUpdate() == release->version) {
        finish();
        co_return;
    }
    (void)store.setString(Preferences::Keys::notifiedUpdate, release->version);
    const Updates::Release offered = *release;
    // Reported before the alert, which may stay open; run() still waits for it before its next
    // sleep.
    finish();
    co_await updater.offer(offered);
}
