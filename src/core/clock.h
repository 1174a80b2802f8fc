#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>

/// Waits that shape behaviour (retry back-off). Each object that waits holds the sleeper
/// it is given (this one by default), so tests hand theirs to the objects they drive.
namespace Clock {

using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

/// Suspends the calling task for at least `duration` (never less) without blocking the
/// thread.
QCoro::Task<void> sleep(std::chrono::milliseconds duration);

/// Ends this thread's sleeps now and every later one at once, so that the tasks waiting in
/// them finish instead of staying suspended (at exit, once their owners are gone).
void endSleeps();

} // namespace Clock
