#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/**
 * Bounds the open connections, in all and per client address, so that idle or slow clients
 * cannot take every descriptor: when a new connection would pass a bound, the connection
 * that has waited longest for its client (of the same address when that address is at its
 * share) is closed to make room; when none is waiting, the new one is refused.
 * Safe to use from any thread; a connection's own marks cost no lock.
 */
class ConnectionLimit final
{
public:
    /// One admitted connection. Destroying it frees its place.
    class Place final
    {
    public:
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        /// The connection waits for its client (a request, or the rest of one) from now on.
        void waiting();
        /// The connection works on a request: it is not closed to make room meanwhile.
        void busy() { m_waitingSince.store(0, std::memory_order_relaxed); }

    private:
        friend class ConnectionLimit;
        Place(ConnectionLimit &limit, std::string address, std::function<void()> close);

        ConnectionLimit &m_limit;
        const std::string m_address;
        /// Asks the connection's own thread to close it if it still waits then.
        const std::function<void()> m_close;
        std::atomic<std::int64_t> m_waitingSince{0}; ///< 0: busy
        size_t m_index = 0;                          ///< in m_places, with the mutex held
        bool m_counted = true;                       ///< with the mutex held
    };

    /// `max` connections in all, `perAddress` from one address.
    ConnectionLimit(int max, int perAddress);

    /// Admits a connection from `address`, making room when needed; null when refused.
    /// `close` may be called from another thread, at most once, while the place exists.
    std::unique_ptr<Place> admit(const std::string &address, std::function<void()> close);

    int max() const { return m_max; }
    int perAddress() const { return m_perAddress; }

    /// What fits under this process's descriptor limit, leaving room for the database, logs
    /// and the listening sockets.
    static int defaultMax();
    /// The share of one address: a few clients alone cannot crowd out everyone else.
    static int defaultPerAddress(int max);

    /// Descriptors kept for everything but connections: the database, logs, listening sockets.
    static constexpr int reservedDescriptors = 64;

private:

    void leave(Place *place);
    Place *oldestWaiting(const std::string *address) const; ///< with the mutex held
    void uncount(Place *place);                              ///< with the mutex held

    const int m_max;
    const int m_perAddress;
    mutable std::mutex m_mutex;
    std::vector<Place *> m_places;
    std::unordered_map<std::string, int> m_byAddress; ///< counted places per address
    int m_counted = 0;
};
