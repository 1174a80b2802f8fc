#pragma once

#include <QCoroTask>
#include <QList>

#include <chrono>
#include <functional>

namespace platform::fake {

/// Test time: waits advance it instantly, and actions scheduled on it (an application
/// answering a keystroke later, the user copying meanwhile) run when it passes them.
/// Main thread only.
class FakeClock final
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    FakeClock() = default;
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    TimePoint now() const { return m_now; }
    /// Moves time on, running every action that falls due, in time order.
    void advance(std::chrono::milliseconds duration);
    /// Runs `action` once `delay` has passed (at once for a zero delay).
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);

    /// A replacement for real sleeps: each wait advances this clock and is recorded.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleeper();
    std::function<TimePoint()> nowFunction();
    /// Every wait asked for, in order.
    QList<std::chrono::milliseconds> sleeps() const { return m_sleeps; }
    /// Time passed since construction.
    std::chrono::milliseconds elapsed() const;

private:
    struct Pending {
        TimePoint due;
        quint64 order;
        std::function<void()> action;
    };
    TimePoint m_now{};
    quint64 m_order = 0;
    QList<Pending> m_pending;
    QList<std::chrono::milliseconds> m_sleeps;
};

} // namespace platform::fake
