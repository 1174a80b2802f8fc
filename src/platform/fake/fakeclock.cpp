/*
 * Simulates time that moves only when advance() is called, directly or by a coroutine awaiting the
 * sleeper. Scheduled actions wait in an unsorted list, and advance() picks the earliest each
 * round.
 */
#include "fakeclock.h"

#include <algorithm>

namespace platform::fake {

namespace {
QCoro::Task<void> advanceBy(FakeClock *clock, std::chrono::milliseconds duration)
{
    clock->advance(duration);
    co_return;
}
} // namespace

void FakeClock::advance(std::chrono::milliseconds duration)
{
    const TimePoint end = m_now + duration;
    for (;;) {
        auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending &a, const Pending &b) {
            // Actions due at the same moment run in the order they were scheduled.
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_pending.end() || next->due > end)
            break;
        m_now = std::max(m_now, next->due);
        // Taken out before it runs, as the action may schedule more and invalidate the iterator.
        // During advance(20 ms) from zero, an action at 10 that schedules another 5 ms later sees
        // that one run at 15.
        std::function<void()> action = std::move(next->action);
        m_pending.erase(next);
        action();
    }
    m_now = end;
}

void FakeClock::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    if (delay <= std::chrono::milliseconds::zero()) {
        action();
        return;
    }
    m_pending.append({m_now + delay, m_order++, std::move(action)});
}

std::function<QCoro::Task<void>(std::chrono::milliseconds)> FakeClock::sleeper()
{
    return [this](std::chrono::milliseconds duration) {
        m_sleeps.append(duration);
        return advanceBy(this, duration);
    };
}

std::function<FakeClock::TimePoint()> FakeClock::nowFunction()
{
    return [this] { return m_now; };
}

std::chrono::milliseconds FakeClock::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - TimePoint{});
}

} // namespace platform::fake
