#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class StatsStore;
namespace httplib {
class Server;
}

/**
 * The HTTP side of the statistics service: POST /api/ping, GET /api/summary, GET / (the
 * dashboard). Requests are served by a pool of worker threads.
 */
class StatsServer final
{
public:
    /// `store` may be null: pings are then checked and answered but not kept (the
    /// benchmark's floor).
    StatsServer(StatsStore *store, int threads);
    ~StatsServer();

    /// Binds the address; port 0 picks a free one. Returns the port, or -1.
    int bind(const QString &host, int port);
    /// Serves until `stop()`.
    bool run();
    /// May be called from any thread.
    void stop();

private:
    void routes();

    StatsStore *m_store;
    std::unique_ptr<httplib::Server> m_http;
    std::string m_dashboard;
    int m_listenFd = -1;
};
