#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>

namespace Updates {
class Updater;
}

/**
 * When the application looks for a new version by itself: 20 s after start() and then
 * every 3 hours; a real lookup at most once per 20 hours (counted from the last lookup
 * that obtained a release); each version announced once. The usage ping rides on the
 * same beat. Waits go through the sleeper it is given, the time of day through now(), so
 * tests drive both. Owned by the application shell; destroying it ends the schedule.
 */
class UpdateSchedule final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstDelay{20000};
    static constexpr std::chrono::milliseconds kInterval{10800000};
    static constexpr qint64 kMinimumSecondsBetweenChecks = 72000;

    /// `sleep` makes the waits between beats (real time by default).
    explicit UpdateSchedule(Updates::Updater &updater, Clock::Sleeper sleep = Clock::sleep, QObject *parent = nullptr);
    ~UpdateSchedule() override;

    /// Called on every beat before the update check (the usage ping).
    void setBeatHook(std::function<void()> hook) { m_beat = std::move(hook); }
    /// The clock of "lastUpdateCheck" (tests).
    void setNowForTesting(std::function<QDateTime()> now) { m_now = std::move(now); }

    /// Removes leftovers of earlier updates and arms the schedule (once per process).
    void start();

    /// One beat: the hook, then the check if it is due. Resolves when the check (and
    /// any alert it showed) has ended.
    QCoro::Task<void> automaticCheck();

Q_SIGNALS:
    /// A beat has ended (tests wait on it).
    void beatFinished();

private:
    QCoro::Task<void> run();

    Updates::Updater &m_updater;
    Clock::Sleeper m_sleep;
    std::function<void()> m_beat;
    std::function<QDateTime()> m_now;
    bool m_started = false;
    quint64 m_generation = 0;
};
