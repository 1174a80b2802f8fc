/*
 * Runs an action on a one-shot timer and on a repeating one; both end in beat(), which emits
 * fired() after the action.
 */
#include "usageschedule.h"

#include "usagestats.h"

// Only a reference is captured, so the pinger must outlive the schedule.
UsageSchedule::UsageSchedule(UsageStats::Pinger &pinger, QObject *parent)
    : UsageSchedule(Timing{}, [&pinger] { pinger.pingIfDue(); }, parent)
{
}

UsageSchedule::UsageSchedule(Timing timing, std::function<void()> action, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_action(std::move(action))
{
    // A coarse timer may fire up to 5 % early; the beat must never come early.
    m_first.setTimerType(Qt::PreciseTimer);
    m_first.setSingleShot(true);
    m_first.setInterval(m_timing.first);
    m_repeat.setTimerType(Qt::PreciseTimer);
    m_repeat.setInterval(m_timing.interval);
    connect(&m_first, &QTimer::timeout, this, &UsageSchedule::beat);
    connect(&m_repeat, &QTimer::timeout, this, &UsageSchedule::beat);
}

void UsageSchedule::start()
{
    // Both timers count from here: with the default timing, beats come at 20 s, 3 h, 6 h and so
    // on.
    m_repeat.start();
    m_first.start();
}

void UsageSchedule::stop()
{
    m_first.stop();
    m_repeat.stop();
}

void UsageSchedule::beat()
{
    if (m_action)
        m_action();
    Q_EMIT fired();
}
