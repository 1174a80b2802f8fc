#include "clock.h"

#include <QCoroTimer>
#include <QMutex>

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
    co_await QCoro::sleepFor(duration);
}

void setSleeperForTesting(Sleeper sleeper)
{
    QMutexLocker lock(&g_mutex);
    g_sleeper = std::move(sleeper);
}

} // namespace Clock
