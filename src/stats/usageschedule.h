#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace UsageStats {
class Pinger;
}

/**
 * The beat of the daily ping: once shortly after launch, then every three hours, on
 * precise timers. Owned by the application shell for the life of the process; the
 * automatic update check can ride on the same beat through `fired()`.
 */
class UsageSchedule final : public QObject
{
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds first = std::chrono::seconds(20);
        std::chrono::milliseconds interval = std::chrono::hours(3);
    };

    /// `action` runs on every beat; by default `pinger`'s pingIfDue().
    explicit UsageSchedule(UsageStats::Pinger &pinger, QObject *parent = nullptr);
    UsageSchedule(Timing timing, std::function<void()> action, QObject *parent = nullptr);

    /// Arms both timers; calling it again starts the beat over.
    void start();
    void stop();
    bool isActive() const { return m_first.isActive() || m_repeat.isActive(); }

Q_SIGNALS:
    /// After each beat's action.
    void fired();

private:
    void beat();

    Timing m_timing;
    std::function<void()> m_action;
    QTimer m_first;
    QTimer m_repeat;
};
