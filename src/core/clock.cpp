#include "clock.h"

#include "signalwait.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

namespace {
// The timers of this thread's sleeps, owned here so that endSleeps() can end them.
thread_local QSet<QTimer *> t_sleeps;
thread_local bool t_ended = false;
} // namespace

namespace Clock {

QCoro::Task<void> sleep(std::chrono::milliseconds duration)
{
    // A coarse timer may fire up to 5 % early, and even a precise one rounds to whole
    // milliseconds: wait again for whatever is left, so the wait never ends early.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        if (t_ended)
            break;
        auto *timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        timer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
        t_sleeps.insert(timer);
        co_await SignalWait(timer, &QTimer::timeout);
        if (t_sleeps.remove(timer))
            delete timer;
    }
}

void endSleeps()
{
    t_ended = true;
    const QSet<QTimer *> timers = std::exchange(t_sleeps, {});
    for (QTimer *timer : timers)
        delete timer; // the wait ends with it: a resumption posted to this thread
    if (!timers.isEmpty())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace Clock
