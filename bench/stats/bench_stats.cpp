// Pings per second and latency of tavrin-stats with many clients at once: answering
// without storing (the floor), storing in SQLite, storing in PostgreSQL, in one run.
//
//   bench_stats [--clients N] [--seconds S] [--rounds R] [--threads T] [--port P]
//
// Each round measures every target once, the floor first; a target's figure is the median of
// its rounds, and its ratio the median of its ratios to the floor of the same round, so that a
// machine whose speed drifts (other guests of the host) moves both sides of a ratio alike.
// --threads gives every server that many I/O threads (default: the server's own choice).
// With --port, only the server already listening on 127.0.0.1:P is measured.

#include "statsfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Loads a ping server from many client threads and sets servers that store against one that does
// not. measure() drives one Connection per thread for a fixed time and folds the latencies into a
// Result. main() starts a fresh server for each target in each round, measures and stops it, and
// keeps the Result with its ratio to that round's floor. The floor is target 0 and must stay
// first, as the ratios of its round divide by it. A final fdatasync probe shows what the disk
// itself allows.
struct Result {
    // Pings answered with 200 inside the measured time. Failures are counted apart and do not
    // enter the percentiles.
    long long pings = 0;
    long long failures = 0;
    double seconds = 0;
    double p50ms = 0;
    double p99ms = 0;
    // 1500 pings in 3 s give 500; a Result that was never filled gives 0 and does not divide by
    // zero.
    double rate() const { return seconds > 0 ? double(pings) / seconds : 0; }
};

/// A keep-alive connection that sends one ping at a time and waits for its answer.
class Connection
{
public:
    explicit Connection(int port) : m_port(port) {}
    ~Connection() { close(); }

    // Tries twice, so that a kept connection the server has closed in the meantime is replaced
    // without counting as a failure. An answer other than 200 also leads to a second try on a new
    // connection, while a failed connect ends the ping at once. The caller's latency covers both
    // tries.
    bool ping(const std::string &request)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !open())
                return false;
            if (exchange(request))
                return true;
            close();
        }
        return false;
    }

private:
    bool open()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // TCP_NODELAY sends each small request at once; Nagle's algorithm could hold it back for
        // an acknowledgement, and that wait would show up as latency.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            close();
            return false;
        }
        // Bytes left over from an earlier connection must not be read as the start of this one's
        // first answer.
        m_buffer.clear();
        return true;
    }

    // Can be called again on a closed connection, as happens when ping() closes after a failed
    // exchange that had closed already. -1 means no socket and makes the next ping() open one.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends the request and reads until one whole answer is in the buffer: the headers up to the
    // blank line, then as many bytes as Content-Length says. True only for status 200; a short
    // send, a receive error or an early end of the connection gives false.
    bool exchange(const std::string &request)
    {
        // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise SIGPIPE
        // and end the whole bench.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        char chunk[4096];
        for (;;) {
            const size_t end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t at = m_buffer.find("Content-Length: ");
                // The name with its colon and space is 16 characters long. A match beyond the
                // blank line lies in the body and is ignored; without the header the length stays
                // 0.
                if (at != std::string::npos && at < end)
                    length = std::stoul(m_buffer.substr(at + 16));
                // With the blank line at 100 and a length of 20, the answer is complete at 100 + 4
                // + 20 = 124 bytes.
                if (m_buffer.size() >= end + 4 + length) {
                    // The status code follows "HTTP/1.1 ", which is nine characters long.
                    const bool ok = m_buffer.compare(9, 3, "200") == 0;
                    // Has to be read before the erase removes the headers. If the text is absent,
                    // find() gives npos, which is not below end.
                    const bool closing = m_buffer.find("Connection: close") < end;
                    m_buffer.erase(0, end + 4 + length);
                    // Closing now lets the next ping() open a new connection straight away,
                    // without spending its first try on a dead one.
                    if (closing)
                        close();
                    return ok;
                }
            }
            const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, size_t(n));
        }
    }

    int m_port;
    int m_fd = -1;
    std::string m_buffer;
};

// Content-Length must match the body exactly, or the server would wait for more or read the rest
// as another request. The id goes in without escaping, which suits the hexadecimal ids made in
// measure().
std::string pingRequest(const std::string &id, int uses)
{
    const std::string body = "{\"id\":\"" + id + "\",\"platform\":\"linux\",\"version\":\"0.1.0\",\"uses\":" + std::to_string(uses) + "}";
    return "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
         + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Three flags steer the clients: go releases them once all threads exist, measuring decides which
// pings are recorded, done ends their loops. The result is put together after the threads have
// joined.
Result measure(int port, int clients, double seconds)
{
    std::atomic<bool> go{false}, measuring{false}, done{false};
    // One slot per client, written by its own thread alone, so recording needs no lock.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<long long> failures(static_cast<size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Adding the client number keeps the seeds apart even if random_device gives the same
            // value twice.
            std::mt19937_64 random(std::random_device{}() + uint64_t(c));
            Connection connection(port);
            while (!go.load())
                std::this_thread::yield();
            while (!done.load()) {
                // Mostly new installations, some replays of one that pinged before.
                char id[37];
                const uint64_t a = random(), b = (random() % 10 == 0) ? uint64_t(c) : random();
                // Shapes the bits as a version 4 UUID: the fixed 4 and a stand for version and
                // variant, and the masks keep each group to its width. 8 + 4 + 4 + 4 + 12 digits
                // and four hyphens make 36 characters, which with the final zero fill the 37 bytes
                // of id.
                std::snprintf(id, sizeof(id), "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                              unsigned(a) & 0xfff, unsigned(b >> 52) & 0xfff, (unsigned long long)(b & 0xffffffffffffULL));
                const std::string request = pingRequest(id, int(random() % 20));
                // Starts after the request has been built, so just the exchange is timed, with a
                // reconnect if one is needed.
                const auto start = Clock::now();
                const bool ok = connection.ping(request);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // Asked after the answer: a ping begun during warm-up but answered in the measured
                // time counts, one answered after it does not.
                if (!measuring.load())
                    continue;
                if (ok)
                    latencies[size_t(c)].push_back(ms);
                else
                    ++failures[size_t(c)];
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // warm-up: connections, caches
    measuring = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring = false;
    // The time that really passed, as a sleep may overrun: pings of 3.01 s are divided by 3.01,
    // not by 3.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    for (std::thread &t : threads)
        t.join();

    Result result;
    std::vector<double> all;
    for (size_t c = 0; c < latencies.size(); ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.failures += failures[c];
    }
    std::sort(all.begin(), all.end());
    result.pings = (long long)all.size();
    result.seconds = elapsed;
    if (!all.empty()) {
        result.p50ms = all[all.size() / 2];
        // 1000 latencies give index 990. The bound of size - 1 keeps the index inside the list,
        // and a single latency gives index 0.
        result.p99ms = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    }
    return result;
}

/// The median time of a 4 KiB append made durable with fdatasync in `dir`, in ms; -1 if unknown.
double flushMs(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/flush-probe"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string page(4096, 'x');
    std::vector<double> times;
    // Each write makes the file longer, so fdatasync has to make the new size durable along with
    // the data.
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        // A failed write or flush ends the probe but keeps the times gathered so far; -1 comes
        // back only if there are none.
        if (::write(fd, page.data(), page.size()) != ssize_t(page.size()) || ::fdatasync(fd) != 0)
            break;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.constData());
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int clients = 50;
    double seconds = 3;
    int rounds = 3;
    int port = 0;
    int serverThreads = 0;
    // Options are read as pairs of name and value, hence the step of two. An unknown name is
    // passed over together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(0.5, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--threads") == 0)
            serverThreads = std::max(1, std::atoi(argv[i + 1]));
    }
    if (port > 0) {
        const Result r = measure(port, clients, seconds);
        std::printf("127.0.0.1:%d: %lld pings, %.0f pings/s, p50 %.2f ms, p99 %.2f ms, %lld failed\n", port, r.pings, r.rate(),
                    r.p50ms, r.p99ms, r.failures);
        return r.failures ? 3 : 0;
    }
    // A path already in the environment wins over the one compiled in.
    if (qEnvironmentVariableIsEmpty("TAVRIN_STATS_BINARY"))
        qputenv("TAVRIN_STATS_BINARY", TAVRIN_STATS_BINARY);

    QTemporaryDir data;
    // Started once and used by both PostgreSQL targets in each round.
    PostgresCluster postgres;
    if (!postgres.start() || !postgres.createDatabase(QStringLiteral("bench"))) {
        std::fprintf(stderr, "bench_stats: PostgreSQL: %s\n", qPrintable(postgres.error()));
        return 1;
    }

    struct Target {
        const char *name;
        QStringList args;
    };
    const QString flush = QStringLiteral("--durability=flush");
    const QString commit = QStringLiteral("--durability=commit");
    // Entry 0 has to be the floor. The SQLite targets have a file each, while the PostgreSQL ones
    // share one database; a target names the same database in each round.
    const Target targets[] = {
        {"no storing (floor)", {QStringLiteral("--no-store")}},
        {"SQLite, flushed", {QStringLiteral("--database"), data.path() + QStringLiteral("/bench.sqlite"), flush}},
        {"SQLite, committed", {QStringLiteral("--database"), data.path() + QStringLiteral("/bench2.sqlite"), commit}},
        {"PostgreSQL, flushed", {QStringLiteral("--database"), postgres.url(QStringLiteral("bench")), flush}},
        {"PostgreSQL, committed", {QStringLiteral("--database"), postgres.url(QStringLiteral("bench")), commit}},
    };

    // The cores this run may use: fewer than the machine's under taskset.
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // If the affinity mask cannot be read, the machine's own count is used.
    const int cores = sched_getaffinity(0, sizeof(usable), &usable) == 0 ? CPU_COUNT(&usable)
                                                                         : int(std::thread::hardware_concurrency());
    std::printf("tavrin-stats, %d concurrent keep-alive clients, %.1f s each, %d rounds, %d of %u cores, %s I/O threads\n",
                clients, seconds, rounds, cores, std::thread::hardware_concurrency(),
                serverThreads > 0 ? qPrintable(QString::number(serverThreads)) : "default");
    constexpr size_t targetCount = std::size(targets);
    std::vector<std::vector<Result>> results(targetCount);
    std::vector<std::vector<double>> ratios(targetCount);
    for (int round = 0; round < rounds; ++round) {
        double floor = 0;
        for (size_t t = 0; t < targetCount; ++t) {
            QStringList args = targets[t].args;
            if (serverThreads > 0)
                args << QStringLiteral("--threads") << QString::number(serverThreads);
            // A new process for each measurement, stopped before the next one starts, so no target
            // has to share the machine with the server of another.
            StatsProcess server(args, data.path());
            if (!server.start()) {
                std::fprintf(stderr, "bench_stats: %s: the server did not start\n%s\n", targets[t].name, server.log().constData());
                return 1;
            }
            const Result r = measure(server.port(), clients, seconds);
            server.stop();
            if (t == 0)
                floor = r.rate();
            results[t].push_back(r);
            // A floor of 20000 pings/s and 12000 for a target give 0.6; the floor's own entry is
            // 1. If the floor got no answer at all, 0 is stored and the division is avoided.
            ratios[t].push_back(floor > 0 ? r.rate() / floor : 0);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::printf("%-22s %10s %12s %9s %9s %9s %8s   %s\n", "target", "pings", "pings/s", "p50 ms", "p99 ms", "failed",
                "x floor", "x floor per round");
    // This one is the median over all rounds and serves the disk bound at the end; the ratios were
    // already taken against the floor of their own round.
    double floor = 0;
    bool met = true;
    for (size_t t = 0; t < targetCount; ++t) {
        std::vector<double> rates, p50s, p99s;
        long long pings = 0, failures = 0;
        for (const Result &r : results[t]) {
            rates.push_back(r.rate());
            p50s.push_back(r.p50ms);
            p99s.push_back(r.p99ms);
            pings += r.pings;
            failures += r.failures;
        }
        // With ratios of 0.48, 0.55 and 0.61 the median is 0.55, so a single weak round does not
        // miss the budget.
        const double ratio = median(ratios[t]);
        if (t == 0)
            floor = median(rates);
        QString each;
        for (double x : ratios[t])
            each += QString::asprintf(" %.2f", x);
        std::printf("%-22s %10lld %12.0f %9.2f %9.2f %9lld %8.2f  %s\n", targets[t].name, pings, median(rates), median(p50s),
                    median(p99s), failures, ratio, qPrintable(each));
        // Failed pings are not averaged away: one in any round of any target is enough to miss the
        // budget.
        if (failures > 0 || ratio < 0.5)
            met = false;
    }
    std::fflush(stdout);
    // Each client waits for its ping's flush before sending the next, so flushing alone caps
    // what clients can send: a bound of the disk, not of the server.
    const double flushTime = flushMs(data.path());
    // Each client has one ping under way, so with 5 ms per flush 50 clients reach at most 50 *
    // 1000 / 5 = 10000 pings/s. Without a flush time the line is left out.
    if (flushTime > 0)
        std::printf("disk flush (4 KiB + fdatasync) p50 %.2f ms: %d clients can get at most %.0f flushed pings/s (%.2f x floor)\n",
                    flushTime, clients, clients * 1000.0 / flushTime, floor > 0 ? clients * 1000.0 / flushTime / floor : 0);
    std::printf("budget: storing at >= 0.5 x the floor's throughput, no failed pings: %s\n", met ? "met" : "NOT met");
    // 3 means measured but missed, as against 1 when PostgreSQL or a server did not start.
    return met ? 0 : 3;
}
