#include "statsserver.h"

#include "connectionlimit.h"
#include "pingcontract.h"
#include "statsstore.h"
#include "usablecores.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

Q_LOGGING_CATEGORY(lcHttp, "tavrin.stats.http", QtInfoMsg)

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int defaultDays = 30;
constexpr int maxDays = 366;
constexpr std::string_view jsonType = "application/json";
/// A client may wait this long between two requests on one connection.
constexpr auto idleTimeout = 5s;
/// Reading one request, or writing one answer.
constexpr auto ioTimeout = 10s;
constexpr int maxRequestsPerConnection = 10000;
/// Threads reading the figures: each has its own database connection.
constexpr int figureThreads = 2;

/// A request's own words, made safe for one log line.
QString logSafe(std::string_view text, qsizetype limit = 120)
{
    QString out;
    for (unsigned char c : text.substr(0, size_t(limit)))
        out += (c >= 0x20 && c < 0x7f) ? QChar(c) : QLatin1Char('?');
    if (qsizetype(text.size()) > limit)
        out += QStringLiteral("…");
    return out;
}

QString utcToday()
{
    // Every ping asks: the text is made again only when the day changes.
    thread_local qint64 cachedDay = -1;
    thread_local QString cachedText;
    const qint64 day = QDateTime::currentSecsSinceEpoch() / 86400;
    if (day != cachedDay) {
        cachedText = QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate);
        cachedDay = day;
    }
    return cachedText;
}

std::variant<int, PingContract::Refusal> daysParameter(const QUrlQuery &query)
{
    if (!query.hasQueryItem(QStringLiteral("days")))
        return defaultDays;
    const QString text = query.queryItemValue(QStringLiteral("days"), QUrl::FullyDecoded);
    bool ok = false;
    const int days = text.toInt(&ok);
    if (!ok || days < 1 || days > maxDays)
        return PingContract::Refusal{400, QStringLiteral("days must be a whole number from 1 to %1").arg(maxDays)};
    return days;
}

std::string summaryJson(const QJsonObject &summary)
{
    return QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString();
}

std::string errorJson(const QString &reason)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact).toStdString();
}

/// Whether a connection ended the ordinary way (closed, reset, idle too long): nothing to
/// answer or log.
bool quietEnd(const beast::error_code &ec)
{
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof
        || ec == asio::error::connection_reset || ec == asio::error::operation_aborted || ec == asio::error::broken_pipe
        || ec == http::error::partial_message;
}

} // namespace

namespace {

class Session;

// Everything of a connection runs on its lane's own context: its executor type, not a
// type-erased one, spares every operation the erasure.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor, beast::unlimited_rate_policy>;
template <typename T>
using Awaitable = asio::awaitable<T, Executor>;
constexpr asio::use_awaitable_t<Executor> useAwaitable;

/// One I/O thread and its single-threaded context: a connection stays on one, so nothing
/// of a connection is ever touched by two threads and needs no lock.
struct Lane {
    asio::io_context context{1};
    /// Outcomes of stored pings, handed over by the store and answered here in one go:
    /// however many of this lane's pings a batch held, the lane is woken once.
    std::mutex mutex;
    std::vector<std::pair<Session *, std::optional<StoreError>>> outcomes;
    std::vector<std::pair<Session *, std::optional<StoreError>>> answering;
    bool posted = false;
    /// The lane is looking for outcomes by itself and needs no call: with mutex held.
    bool spinning = false;
    std::atomic<bool> hasOutcomes{false};
    /// This lane's pings in the store: only the lane's thread counts them.
    int awaiting = 0;

    /// Outcomes never answered (the server stopped first) still hold their sessions.
    ~Lane();
    void deliver(Session *session, const std::optional<StoreError> &error);
    void answer();
    /// Runs the context until it is stopped.
    void run(std::chrono::microseconds spin);
};

} // namespace

class StatsServerImpl final
{
public:
    StatsServerImpl(StatsStore *store, int threads, std::chrono::microseconds spin, int maxConnections);
    void accept();
    /// A connection turned away: every connection at work, none waiting to make room.
    void refusedForRoom(const std::string &peer);

    StatsStore *const store;
    std::string dashboard;
    /// Declared before the lanes: connections still open when the lanes go leave it.
    ConnectionLimit connections;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptRetry;
    size_t nextLane = 0;
    const std::chrono::microseconds spin;
    /// Refusals for want of room are logged once per second at most, counted meanwhile.
    std::atomic<std::int64_t> lastFullLog{0};
    std::atomic<int> refusedSinceLog{0};

    /// Pings handed to the store and not answered yet; stop() waits for them.
    std::atomic<int> inFlight{0};
    std::atomic<bool> stopping{false};
    std::mutex idleMutex;
    std::condition_variable idle;

    /// Declared last so that it is joined first: its tasks post to the lanes.
    std::unique_ptr<asio::thread_pool> figures;
};

namespace {

/// Answers a request: its status, body and how the connection goes on.
struct Answer {
    int status = 200;
    std::string body;
    std::string_view type = jsonType;
    bool close = false;
    std::string_view allow = {};
    bool noStore = false;
};

/// One client connection, served by one coroutine on its lane: read a header, check it,
/// read the body, hand the ping to the store, wait for its outcome, answer; again.
class Session final : public std::enable_shared_from_this<Session>
{
public:
    Session(Socket socket, StatsServerImpl &server, Lane &lane)
        : m_stream(std::move(socket))
        , m_server(server)
        , m_lane(lane)
    {
        beast::error_code ec;
        const tcp::endpoint peer = m_stream.socket().remote_endpoint(ec);
        m_peer = ec ? std::string("?") : peer.address().to_string();
    }

    /// On the lane's thread: the ping's outcome resumes the connection.
    void stored(const std::optional<StoreError> &error)
    {
        --m_lane.awaiting;
        auto outcome = std::move(*m_outcome);
        m_outcome.reset();
        outcome(error);
    }

    /// The server stops without answering: the waiting connection ends (and with it, maybe,
    /// this object, so the handler is taken out first).
    void abandon()
    {
        auto outcome = std::move(m_outcome);
        m_outcome.reset();
    }

    /// Takes its place among the open connections and serves, or is turned away.
    void start()
    {
        std::weak_ptr<Session> weak = weak_from_this();
        auto executor = m_stream.get_executor();
        m_place = m_server.connections.admit(m_peer, [weak, executor] {
            asio::post(executor, [weak] {
                if (auto self = weak.lock())
                    self->makeRoom();
            });
        });
        if (!m_place) {
            m_server.refusedForRoom(m_peer);
            beast::error_code ignored;
            m_stream.socket().close(ignored);
            return;
        }
        // It waits for its client from now on: made room for before it ever read, it ends.
        m_waiting = true;
        asio::co_spawn(m_stream.get_executor(), [self = shared_from_this()] { return self->serve(); }, asio::detached);
    }

private:
    using Request = http::request<http::string_body>;
    using OutcomeHandler = asio::async_result<asio::use_awaitable_t<Executor>, void(std::optional<StoreError>)>::handler_type;
    using FiguresResult = std::optional<std::variant<QJsonObject, StoreError>>;

    const Request &request() const { return m_parser->get(); }

    /// The connection's whole life: read a header, check it, read the body, hand the ping to
    /// the store, await its outcome, answer; again, until the client or a deadline ends it.
    Awaitable<void> serve()
    {
        for (;;) {
            waiting();
            m_head = false;
            m_parser.emplace();
            // The length is judged on the header, to answer 413 rather than a parse error.
            m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            m_stream.expires_after(m_served == 0 ? ioTimeout : idleTimeout);
            beast::error_code ec;
            co_await http::async_read_header(m_stream, m_buffer, *m_parser, asio::redirect_error(useAwaitable, ec));
            if (ec && (quietEnd(ec) || !m_stream.socket().is_open()))
                co_return;

            Route route = ec ? Route{headerRefusal(ec)} : checkHeader();
            if (auto *page = std::get_if<Figures>(&route))
                route = co_await summary(page->page);
            if (std::holds_alternative<PingBody>(route)) {
                const auto expect = request().find(http::field::expect);
                if (expect != request().end() && beast::iequals(expect->value(), "100-continue")) {
                    static const char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    m_stream.expires_after(ioTimeout);
                    co_await asio::async_write(m_stream, asio::buffer(continueLine, sizeof(continueLine) - 1),
                                               asio::redirect_error(useAwaitable, ec));
                    if (ec)
                        co_return;
                }
                // A ping's body mostly comes in the header's packet: taking it from what was read
                // spares a trip through the thread's queue, behind every other connection's work.
                if (!m_parser->is_done() && m_buffer.size() > 0) {
                    m_buffer.consume(m_parser->put(m_buffer.data(), ec));
                    if (ec == http::error::need_more)
                        ec = {};
                }
                if (!ec && !m_parser->is_done()) {
                    m_stream.expires_after(ioTimeout);
                    co_await http::async_read(m_stream, m_buffer, *m_parser, asio::redirect_error(useAwaitable, ec));
                }
                busy();
                if (ec && (quietEnd(ec) || !m_stream.socket().is_open()))
                    co_return;
                route = ec ? Route{refuse({400, QStringLiteral("malformed request (%1)").arg(QString::fromStdString(ec.message()))}, true)}
                           : checkPing();
            }
            if (auto *ping = std::get_if<PingContract::Ping>(&route)) {
                m_answersPing = true;
                ++m_server.inFlight;
                const std::optional<StoreError> error = co_await store(*ping);
                if (error)
                    qCWarning(lcHttp).noquote() << "ping not stored:" << error->message;
                route = error ? Answer{503, R"({"error":"not stored"})"} : Answer{200, "{}"};
            }

            prepare(std::move(std::get<Answer>(route)));
            m_stream.expires_after(ioTimeout);
            co_await http::async_write(m_stream, m_response, asio::redirect_error(useAwaitable, ec));
            written();
            if (ec)
                co_return;
            if (m_close)
                co_return co_await linger();
        }
    }

    /// What a request's header leads to: a ping body to read, figures to read, an answer.
    struct PingBody {};
    struct Figures {
        bool page = false;
    };
    using Route = std::variant<Answer, PingBody, Figures, PingContract::Ping>;

    Answer headerRefusal(const beast::error_code &ec)
    {
        if (ec == http::error::bad_content_length)
            return refuse({411, QStringLiteral("body without a valid Content-Length")}, true);
        // Nothing of the request can be trusted, not even where it ends.
        return refuse({400, QStringLiteral("malformed request (%1)").arg(QString::fromStdString(ec.message()))}, true);
    }

    Route checkHeader()
    {
        const Request &req = request();
        m_head = req.method() == http::verb::head;
        const std::string_view target(req.target().data(), req.target().size());
        // Matched as sent: "/api%2fsummary" is not "/api/summary".
        m_path = target.substr(0, target.find('?'));
        if (req.version() >= 11 && req.count(http::field::host) != 1)
            return refuse({400, QStringLiteral("HTTP/1.1 without one Host header")}, true);
        if (m_path == "/api/ping")
            return checkPingHeader();
        busy();
        const bool hasBody = req.find(http::field::transfer_encoding) != req.end()
                          || (req.find(http::field::content_length) != req.end() && m_parser->content_length().value_or(0) > 0);
        // Nothing else takes a body: refused unread, on a connection that then ends.
        if (hasBody)
            return refuse({404, QStringLiteral("no such path")}, true);
        const bool get = req.method() == http::verb::get || m_head;
        if (get && (m_path == "/api/summary" || m_path == "/"))
            return Figures{m_path == "/"};
        return refuse({404, QStringLiteral("no such path")}, false);
    }

    /// Decides on the header alone: a ping too large, or of unknown length, is never read.
    Route checkPingHeader()
    {
        const Request &req = request();
        if (req.method() != http::verb::post)
            return refuse({405, QStringLiteral("pings are POSTed")}, true, "POST");
        const auto length = req.find(http::field::content_length);
        const std::string_view text = length == req.end() ? std::string_view() : std::string_view(length->value().data(), length->value().size());
        const bool digits = !text.empty() && text.size() < 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (req.find(http::field::transfer_encoding) != req.end() || !digits)
            return refuse({411, QStringLiteral("body without a valid Content-Length")}, true);
        const long long size = std::stoll(std::string(text));
        if (size > PingContract::maxBodyBytes)
            return refuse({413, QStringLiteral("body of %1 bytes is over %2").arg(size).arg(PingContract::maxBodyBytes)}, true);
        return PingBody{};
    }

    /// The ping to store, or the answer without storing.
    Route checkPing()
    {
        const Request &req = request();
        const auto type = req.find(http::field::content_type);
        if (auto refusal = PingContract::checkContentType(type == req.end() ? std::string() : std::string(type->value())))
            return refuse(*refusal, false);
        auto parsed = PingContract::parse(QByteArray::fromStdString(req.body()));
        if (auto *refusal = std::get_if<PingContract::Refusal>(&parsed))
            return refuse(*refusal, false);
        if (!m_server.store)
            return Answer{200, "{}"};
        return std::get<PingContract::Ping>(std::move(parsed));
    }

    /// Hands the ping to the store; resumes with its outcome once its transaction ended.
    Awaitable<std::optional<StoreError>> store(const PingContract::Ping &ping)
    {
        return asio::async_initiate<const asio::use_awaitable_t<Executor> &, void(std::optional<StoreError>)>(
            [this, &ping](OutcomeHandler handler) {
                // The completion holds a plain pointer, small enough to cost no allocation; the
                // handler kept here holds the connection meanwhile.
                std::optional<StoreError> refused = m_server.store->storeAsync(
                    ping, utcToday(), [session = this](const std::optional<StoreError> &error) { session->m_lane.deliver(session, error); });
                if (refused) {
                    auto executor = asio::get_associated_executor(handler);
                    return asio::post(executor, [handler = std::move(handler), refused]() mutable { handler(refused); });
                }
                ++m_lane.awaiting;
                m_outcome.emplace(std::move(handler));
            },
            useAwaitable);
    }

    /// The figures, read on a thread of their own: the database may take its time.
    Awaitable<Answer> summary(bool page)
    {
        const std::string_view target(request().target().data(), request().target().size());
        const size_t mark = target.find('?');
        const QUrlQuery query(mark == std::string_view::npos
                                  ? QString()
                                  : QString::fromLatin1(target.data() + mark + 1, qsizetype(target.size() - mark - 1)));
        const auto days = daysParameter(query);
        if (auto *refusal = std::get_if<PingContract::Refusal>(&days))
            co_return refuse(*refusal, false);
        const FiguresResult figures = co_await readFigures(std::get<int>(days));
        if (figures && std::holds_alternative<StoreError>(*figures))
            qCWarning(lcHttp).noquote() << "summary failed:" << std::get<StoreError>(*figures).message;
        Answer answer;
        answer.noStore = true;
        if (page) {
            std::string json = figures && std::holds_alternative<QJsonObject>(*figures) ? summaryJson(std::get<QJsonObject>(*figures))
                                                                                         : std::string("null");
            // Inside a script element: no "</script>" may appear, so every '<' is escaped.
            std::string escaped;
            escaped.reserve(json.size());
            for (char c : json)
                escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
            answer.body = m_server.dashboard;
            const auto at = answer.body.find("@SUMMARY@");
            if (at != std::string::npos)
                answer.body.replace(at, 9, escaped);
            answer.type = "text/html; charset=utf-8";
        } else if (!figures) {
            answer = {503, R"({"error":"nothing is stored"})"};
        } else if (std::holds_alternative<StoreError>(*figures)) {
            answer = {503, R"({"error":"database unavailable"})"};
        } else {
            answer.body = summaryJson(std::get<QJsonObject>(*figures));
        }
        co_return answer;
    }

    /// Reads the figures on the figures' threads and resumes here with them.
    Awaitable<FiguresResult> readFigures(int days)
    {
        return asio::async_initiate<const asio::use_awaitable_t<Executor> &, void(FiguresResult)>(
            [this, days](auto handler) {
                asio::post(*m_server.figures, [store = m_server.store, days, handler = std::move(handler)]() mutable {
                    FiguresResult figures;
                    if (store)
                        figures = store->summary(days, QDateTime::currentDateTimeUtc().date());
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler), figures = std::move(figures)]() mutable {
                        handler(std::move(figures));
                    });
                });
            },
            useAwaitable);
    }

    Answer refuse(const PingContract::Refusal &refusal, bool close, std::string_view allow = {})
    {
        busy();
        const bool known = m_parser && m_parser->is_header_done();
        const QString method = known ? logSafe(std::string_view(request().method_string().data(), request().method_string().size()))
                                     : QStringLiteral("-");
        const QString path = known ? logSafe(m_path) : QStringLiteral("-");
        qCInfo(lcHttp).noquote() << "refused" << method << path << "from" << QString::fromStdString(m_peer) << refusal.status
                                 << refusal.reason;
        return Answer{refusal.status, errorJson(refusal.reason), jsonType, close, allow};
    }

    /// The answer's header and body, and whether the connection ends after it.
    void prepare(Answer answer)
    {
        busy();
        const bool known = m_parser && m_parser->is_header_done();
        m_close = answer.close || m_closeAfter || !known || !request().keep_alive() || ++m_served >= maxRequestsPerConnection
               || m_server.stopping.load(std::memory_order_relaxed);
        m_response = {};
        m_response.version(known ? request().version() : 11);
        m_response.result(unsigned(answer.status));
        m_response.set(http::field::content_type, beast::string_view(answer.type.data(), answer.type.size()));
        if (!answer.allow.empty())
            m_response.set(http::field::allow, beast::string_view(answer.allow.data(), answer.allow.size()));
        if (answer.noStore && answer.status == 200)
            m_response.set(http::field::cache_control, "no-store");
        m_response.body() = std::move(answer.body);
        m_response.keep_alive(!m_close);
        m_response.prepare_payload();
        if (m_head)
            m_response.body().clear(); // the length stays that of the body not sent
    }

    /// A stored ping's answer is out (or failed): stop() waits for no more of it.
    void written()
    {
        if (std::exchange(m_answersPing, false) && --m_server.inFlight == 0 && m_server.stopping.load()) {
            std::lock_guard lock(m_server.idleMutex);
            m_server.idle.notify_all();
        }
    }

    /// Ends the connection without losing the answer: closing with unread bytes of the
    /// client still arriving would reset the connection, and the client might never read
    /// what was sent.
    Awaitable<void> linger()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.expires_after(2s);
        char discard[4096];
        for (size_t drained = 0; !ec && drained < (1 << 20);)
            drained += co_await m_stream.async_read_some(asio::buffer(discard), asio::redirect_error(useAwaitable, ec));
    }

    /// Another connection needs the place: a connection waiting for its client ends now, one
    /// at work ends after its answer.
    void makeRoom()
    {
        m_closeAfter = true;
        if (!m_waiting)
            return;
        beast::error_code ignored;
        m_stream.socket().close(ignored);
    }

    void waiting()
    {
        m_waiting = true;
        m_place->waiting();
    }

    void busy()
    {
        if (std::exchange(m_waiting, false))
            m_place->busy();
    }

    Stream m_stream;
    StatsServerImpl &m_server;
    Lane &m_lane;
    std::unique_ptr<ConnectionLimit::Place> m_place;
    std::optional<OutcomeHandler> m_outcome; ///< resumes the connection once its ping is stored
    std::string m_peer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    std::string m_path;
    int m_served = 0;
    bool m_head = false;
    bool m_close = false;
    bool m_closeAfter = false;
    bool m_waiting = false;
    bool m_answersPing = false;
};

} // namespace

Lane::~Lane()
{
    for (auto &[session, error] : outcomes)
        session->abandon();
}

void Lane::deliver(Session *session, const std::optional<StoreError> &error)
{
    bool post = false;
    {
        std::lock_guard lock(mutex);
        outcomes.emplace_back(session, error);
        hasOutcomes.store(true, std::memory_order_release);
        post = !spinning && !std::exchange(posted, true);
    }
    if (post)
        asio::post(context, [this] { answer(); });
}

void Lane::answer()
{
    {
        std::lock_guard lock(mutex);
        answering.swap(outcomes);
        posted = false;
        hasOutcomes.store(false, std::memory_order_relaxed);
    }
    for (auto &[session, error] : answering)
        session->stored(error);
    answering.clear();
}

void Lane::run(std::chrono::microseconds spin)
{
    bool spun = false;
    while (!context.stopped()) {
        // Under load a ping's outcome is mostly a few hundred microseconds away at most, and a
        // sleeping thread takes far longer than that to wake on a virtual machine: while its
        // pings are being stored and outcomes keep coming, the lane keeps serving its
        // connections and looks for the outcomes itself. A store that stalls (a database
        // gone) lets it sleep after a moment.
        if (!spun && awaiting > 0 && spin.count() > 0) {
            spun = true;
            {
                std::lock_guard lock(mutex);
                spinning = true;
            }
            auto until = std::chrono::steady_clock::now() + spin;
            while (awaiting > 0 && !context.stopped()) {
                if (hasOutcomes.load(std::memory_order_acquire)) {
                    answer();
                    until = std::chrono::steady_clock::now() + spin;
                } else if (context.poll() == 0) {
                    // A thread with work waiting for this core goes first: the store's writers,
                    // the database's processes.
                    sched_yield();
                    if (std::chrono::steady_clock::now() >= until)
                        break;
                }
            }
            bool left = false;
            {
                std::lock_guard lock(mutex);
                spinning = false;
                left = !outcomes.empty();
            }
            if (left)
                answer();
            continue;
        }
        // From here on an outcome is posted, and wakes the lane.
        spun = false;
        context.run_one();
    }
}

StatsServerImpl::StatsServerImpl(StatsStore *store, int threads, std::chrono::microseconds spin, int maxConnections)
    : store(store)
    , connections(maxConnections, ConnectionLimit::defaultPerAddress(maxConnections))
    , spin(spin)
    , figures(std::make_unique<asio::thread_pool>(figureThreads))
{
    QFile page(QStringLiteral(":/tavrin-stats/dashboard.html"));
    if (page.open(QIODevice::ReadOnly))
        dashboard = page.readAll().toStdString();
    for (int i = 0; i < std::max(1, threads); ++i) {
        lanes.push_back(std::make_unique<Lane>());
        guards.push_back(asio::make_work_guard(lanes.back()->context));
    }
}

void StatsServerImpl::refusedForRoom(const std::string &peer)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const int refused = ++refusedSinceLog;
    std::int64_t last = lastFullLog.load();
    if (now - last < 1000 || !lastFullLog.compare_exchange_strong(last, now))
        return;
    refusedSinceLog -= refused;
    qCWarning(lcHttp).noquote() << "refused" << refused << "connection(s), the last from" << QString::fromStdString(peer)
                                << "- all" << connections.max() << "places at work (" << connections.perAddress() << "per address)";
}

void StatsServerImpl::accept()
{
    Lane &lane = *lanes[nextLane++ % lanes.size()];
    acceptor->async_accept(lane.context, [this, &lane](beast::error_code ec, Socket socket) {
        if (!acceptor->is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: try again soon rather than spin.
            qCWarning(lcHttp).noquote() << "cannot accept:" << QString::fromStdString(ec.message());
            acceptRetry->expires_after(100ms);
            acceptRetry->async_wait([this](beast::error_code waited) {
                if (!waited)
                    accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Session>(std::move(socket), *this, lane)->start();
        accept();
    });
}

StatsServer::StatsServer(StatsStore *store, int threads, int spinMicroseconds, int maxConnections)
    : m_impl(std::make_unique<StatsServerImpl>(store, threads, std::chrono::microseconds(std::max(0, spinMicroseconds)),
                                               maxConnections > 0 ? maxConnections : ConnectionLimit::defaultMax()))
{
}

StatsServer::~StatsServer()
{
    // The store's completions post to the lanes: it must be done with them first.
    if (m_impl->store)
        m_impl->store->close();
    m_impl->figures->join();
}

int StatsServer::defaultSpinMicroseconds()
{
    // Longer than a PostgreSQL commit takes under load, so that a lane does not fall asleep
    // between outcomes. A spinning lane yields its core, so this pays on two cores too.
    return 1000;
}

int StatsServer::defaultThreads()
{
    const int cores = usableCores();
    // Most of an I/O thread's time goes into handing answers to clients, and a thread that
    // finds nothing to do costs its core a sleep and a wake-up. More threads than cores
    // serve more on small machines; on large ones, past eight, they crowd out the store's
    // writer (bench_stats --threads N compares).
    return std::clamp(cores - 2, 4, 8);
}

int StatsServer::bind(const QString &host, int port)
{
    asio::io_context &lane = m_impl->lanes.front()->context;
    beast::error_code ec;
    tcp::resolver resolver(lane);
    const auto endpoints = resolver.resolve(host.toStdString(), std::to_string(port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
        return -1;
    for (const auto &entry : endpoints) {
        tcp::acceptor acceptor(lane);
        acceptor.open(entry.endpoint().protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            continue;
        const int bound = acceptor.local_endpoint().port();
        m_impl->acceptor.emplace(std::move(acceptor));
        m_impl->acceptRetry.emplace(lane);
        return bound;
    }
    return -1;
}

bool StatsServer::run()
{
    if (!m_impl->acceptor)
        return false;
    m_impl->accept();
    const auto spin = m_impl->spin;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < m_impl->lanes.size(); ++i) {
        threads.emplace_back([lane = m_impl->lanes[i].get(), spin] {
            pthread_setname_np(pthread_self(), "stats-io");
            lane->run(spin);
        });
    }
    m_impl->lanes.front()->run(spin);
    for (std::thread &t : threads)
        t.join();
    return true;
}

void StatsServer::stop()
{
    StatsServerImpl &impl = *m_impl;
    impl.stopping = true;
    asio::post(impl.lanes.front()->context, [&impl] {
        beast::error_code ignored;
        if (impl.acceptor)
            impl.acceptor->close(ignored);
        if (impl.acceptRetry)
            impl.acceptRetry->cancel();
    });
    {
        std::unique_lock lock(impl.idleMutex);
        impl.idle.wait_for(lock, 5s, [&impl] { return impl.inFlight.load() == 0; });
    }
    for (auto &guard : impl.guards)
        guard.reset();
    for (auto &lane : impl.lanes)
        lane->context.stop();
}
