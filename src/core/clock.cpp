#include "clock.h"

#include <QCoroTimer>
#include <QMutex>
#include <QTimer>

namespace {
QMutex g_mutex;
Clock::Sleeper g_sleeper;
} // namespace

namespace Clock {

QCoro::Task<void> sleep(std::chrono::milliseconds duration)
{
    Sleeper sleeper;
    {
        QMutexLocker lock(&g_mutex);
        sleeper = g_sleeper;
    }
    if (sleeper) {
        co_await sleeper(duration);
        co_return;
    }
    // A coarse timer may fire up to 5 % early, and even a precise one rounds to whole
    // milliseconds: wait again for whatever is left, so the wait never ends early.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        co_await timer;
    }
}

void setSleeperForTesting(Sleeper sleeper)
{
    QMutexLocker lock(&g_mutex);
    g_sleeper = std::move(sleeper);
}

} // namespace Clock
