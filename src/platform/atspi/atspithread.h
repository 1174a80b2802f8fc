#pragma once

#include <functional>
#include <memory>

namespace platform::x11 {

/// The one thread that owns every libatspi call. libatspi keeps global state (its D-Bus
/// connections, object cache, event listeners) without locks, so every call into it, every
/// reference release on its objects and its event callbacks happen here. The thread runs its
/// own GLib main context, so listener callbacks are dispatched on it too.
class AtspiThread final
{
public:
    /// Started on first use, ended at process exit.
    static AtspiThread &instance();

    AtspiThread(const AtspiThread &) = delete;
    AtspiThread &operator=(const AtspiThread &) = delete;
    ~AtspiThread();

    /// Runs `work` on the thread and waits for it; inline when already there.
    /// Callers bound their wait by libatspi's per-call timeouts.
    void run(const std::function<void()> &work);
    /// Queues `work` and returns at once.
    void post(std::function<void()> work);

    template<typename R>
    R call(const std::function<R()> &work)
    {
        R result{};
        run([&] { result = work(); });
        return result;
    }

    bool isCurrentThread() const;
    /// Whether the GUI thread is blocked in run() right now: it then dispatches nothing.
    bool guiThreadWaiting() const;
    /// Whether the accessibility bus could be reached when the thread started.
    bool connected() const;

private:
    AtspiThread();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
