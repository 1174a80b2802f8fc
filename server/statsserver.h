#pragma once

#include <QString>

#include <memory>

class StatsServerImpl;
class StatsStore;

/**
 * The HTTP side of the statistics service: POST /api/ping, GET /api/summary, GET / (the
 * dashboard). A few I/O threads serve every connection, each connection staying on one of
 * them; no thread waits for the database while a ping is stored, and the figures are read
 * on threads of their own.
 */
class StatsServer final
{
public:
    /// `store` may be null: pings are then checked and answered but not kept (the
    /// benchmark's floor). `threads` is the number of I/O threads; `spinMicroseconds` how long
    /// one with pings being stored looks for their outcomes by itself before it sleeps.
    /// `maxConnections` bounds the open connections (0: what fits the descriptor limit).
    StatsServer(StatsStore *store, int threads, int spinMicroseconds = defaultSpinMicroseconds(), int maxConnections = 0);
    ~StatsServer();
    StatsServer(const StatsServer &) = delete;
    StatsServer &operator=(const StatsServer &) = delete;

    /// Binds the address; port 0 picks a free one. Returns the port, or -1.
    int bind(const QString &host, int port);
    /// Serves until `stop()`.
    bool run();
    /// Stops taking connections, lets the pings being stored get their answers (for a few
    /// seconds at most) and makes `run()` return. May be called from any thread.
    void stop();

    /// The I/O threads used when none are asked for: what measured best, within the cores.
    static int defaultThreads();
    /// What measured best for this machine's cores.
    static int defaultSpinMicroseconds();

private:
    std::unique_ptr<StatsServerImpl> m_impl;
};
