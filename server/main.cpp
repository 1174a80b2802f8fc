// tavrin-stats: receives the anonymous usage pings of Tavrin and shows their figures.

#include "connectionlimit.h"
#include "databaseurl.h"
#include "statsserver.h"
#include "statsstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

Q_LOGGING_CATEGORY(lcMain, "tavrin.stats", QtInfoMsg)

namespace {

struct ListenAddress {
    QString host;
    int port = -1;
};

std::optional<ListenAddress> parseListen(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    ListenAddress address;
    address.host = text.left(colon);
    if (address.host.startsWith(QLatin1Char('[')) && address.host.endsWith(QLatin1Char(']')))
        address.host = address.host.mid(1, address.host.size() - 2);
    bool ok = false;
    address.port = text.mid(colon + 1).toInt(&ok);
    if (!ok || address.port < 0 || address.port > 65535 || address.host.isEmpty())
        return std::nullopt;
    return address;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "tavrin-stats: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Signals are taken by one thread with sigwait, so every thread started later
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-stats"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-warning}warning %{endif}%{if-critical}error %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives Tavrin's anonymous usage pings and shows their figures."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port to serve, e.g. 127.0.0.1:8080 (port 0 picks one)."), QStringLiteral("ADDR:PORT"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("postgresql://user:password@host:port/name, or an SQLite file (default: $XDG_DATA_HOME/tavrin-stats/stats.sqlite)."), QStringLiteral("URL"));
    const QCommandLineOption threads(QStringLiteral("threads"), QStringLiteral("I/O threads, each serving many connections (default %1 here).").arg(StatsServer::defaultThreads()), QStringLiteral("N"), QString::number(StatsServer::defaultThreads()));
    const QCommandLineOption noStore(QStringLiteral("no-store"), QStringLiteral("Check and answer pings without keeping them (for measuring the HTTP side alone)."));
    const QCommandLineOption durability(QStringLiteral("durability"), QStringLiteral("flush (default): a ping is answered once it is on disk; commit: once committed, without waiting for the disk."), QStringLiteral("MODE"), QStringLiteral("flush"));
    const QCommandLineOption spin(QStringLiteral("spin"), QStringLiteral("Microseconds an I/O thread with pings being stored looks for their outcomes before it sleeps (default %1).").arg(StatsServer::defaultSpinMicroseconds()), QStringLiteral("US"), QString::number(StatsServer::defaultSpinMicroseconds()));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"), QStringLiteral("Open connections at most, a quarter of them from one address; when full, the one that waited longest for its client is closed (default %1 here, from the descriptor limit).").arg(ConnectionLimit::defaultMax()), QStringLiteral("N"));
    parser.addOptions({listen, database, threads, noStore, durability, spin, maxConnections});
    parser.process(app);

    if (!parser.isSet(listen))
        return fail(QStringLiteral("--listen ADDR:PORT is required"));
    const auto address = parseListen(parser.value(listen));
    if (!address)
        return fail(QStringLiteral("--listen wants ADDR:PORT, e.g. 127.0.0.1:8080"));
    bool ok = false;
    const int threadCount = parser.value(threads).toInt(&ok);
    if (!ok || threadCount < 1 || threadCount > 256)
        return fail(QStringLiteral("--threads wants a number from 1 to 256"));

    const int spinMicroseconds = parser.value(spin).toInt(&ok);
    if (!ok || spinMicroseconds < 0 || spinMicroseconds > 100000)
        return fail(QStringLiteral("--spin wants microseconds from 0 to 100000"));

    int connectionCount = 0;
    if (parser.isSet(maxConnections)) {
        connectionCount = parser.value(maxConnections).toInt(&ok);
        if (!ok || connectionCount < 1 || connectionCount > 1000000)
            return fail(QStringLiteral("--max-connections wants a number from 1 to 1000000"));
        // Each connection is a descriptor, and the database, the logs and the listening
        // socket need some besides: the soft limit is raised as far as the hard one allows.
        rlimit limit{};
        const rlim_t needed = rlim_t(connectionCount) + ConnectionLimit::reservedDescriptors;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &raised);
            getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_cur < needed)
                return fail(QStringLiteral("--max-connections %1 needs %2 open files, the limit is %3")
                                .arg(connectionCount)
                                .arg(qulonglong(needed))
                                .arg(qulonglong(limit.rlim_cur)));
        }
    }

    const QString durabilityName = parser.value(durability);
    if (durabilityName != QLatin1String("commit") && durabilityName != QLatin1String("flush"))
        return fail(QStringLiteral("--durability is commit or flush"));

    std::unique_ptr<StatsStore> store;
    if (!parser.isSet(noStore)) {
        DatabaseUrl url = DatabaseUrl::defaultSqlite();
        if (parser.isSet(database)) {
            auto parsed = DatabaseUrl::parse(parser.value(database));
            if (auto *error = std::get_if<QString>(&parsed))
                return fail(QStringLiteral("--database: ") + *error);
            url = std::get<DatabaseUrl>(parsed);
        }
        store = std::make_unique<StatsStore>(url, durabilityName == QLatin1String("flush") ? StatsStore::Durability::Flush
                                                                                         : StatsStore::Durability::Commit);
        if (auto error = store->open()) {
            qCCritical(lcMain).noquote() << "cannot use" << url.display() << "-" << error->message;
            return 1;
        }
        qCInfo(lcMain).noquote() << "storing in" << url.display() << "(" + durabilityName + ")";
    } else {
        qCInfo(lcMain) << "answering pings without storing them";
    }

    StatsServer server(store.get(), threadCount, spinMicroseconds, connectionCount);
    const int port = server.bind(address->host, address->port);
    if (port < 0) {
        qCCritical(lcMain).noquote() << "cannot listen on" << parser.value(listen);
        return 1;
    }
    const QString shownHost = address->host.contains(QLatin1Char(':')) ? QLatin1Char('[') + address->host + QLatin1Char(']') : address->host;
    // On standard output, for scripts that asked for port 0.
    std::printf("listening on http://%s:%d\n", qPrintable(shownHost), port);
    std::fflush(stdout);

    std::thread signalWaiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    const bool served = server.run();
    // The waiter may still be blocked in sigwait when the server stopped on its own.
    if (signalWaiter.joinable()) {
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
    }
    qCInfo(lcMain) << "stopped";
    return served ? 0 : 1;
}
