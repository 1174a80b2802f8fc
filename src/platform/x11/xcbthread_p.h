#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform::x11 {

/**
 * A helper thread that reads an XCB connection of its own, and that connection. The
 * thread sleeps in `wait()` until X or `wake()` says something, so it costs no wake-ups
 * when idle. `stop()` ends the thread; the connection is closed only after that, when
 * this object goes, so the thread never reads a connection that is gone.
 */
class XcbThread final
{
public:
    XcbThread() = default;
    ~XcbThread()
    {
        stop();
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_wake >= 0)
            ::close(m_wake);
    }
    XcbThread(const XcbThread &) = delete;
    XcbThread &operator=(const XcbThread &) = delete;

    /// Takes ownership of `connection` (null: there is nothing to read).
    void adopt(xcb_connection_t *connection) { m_connection = connection; }
    xcb_connection_t *connection() const { return m_connection; }

    /// Runs `loop` on the thread; it should return once `isStopping()`. Nothing runs
    /// without a connection.
    void start(std::function<void()> loop)
    {
        if (m_connection)
            m_thread = std::thread(std::move(loop));
    }
    bool isRunning() const { return m_thread.joinable(); }
    bool isStopping() const { return m_stopping.load(); }

    /// Wakes the thread from `wait()`: from any thread.
    void wake()
    {
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }

    /// On the thread: sleeps until the connection has something to read or `wake()` was
    /// called. False when waiting failed for good.
    bool wait()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Without an eventfd nothing can wake the thread: it looks again now and then.
        if (::poll(fds, m_wake >= 0 ? 2 : 1, m_wake >= 0 ? -1 : 100) < 0 && errno != EINTR)
            return false;
        if (m_wake >= 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        return true;
    }

    /// Ends the thread and waits for it; the connection stays open until destruction.
    void stop()
    {
        m_stopping = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    xcb_connection_t *m_connection = nullptr;
    int m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace platform::x11
