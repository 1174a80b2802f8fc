#include "statsserver.h"

#include "pingcontract.h"
#include "statsstore.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcHttp, "tavrin.stats.http", QtInfoMsg)

namespace {

constexpr int defaultDays = 30;
constexpr int maxDays = 366;
const char *const jsonType = "application/json";

/// A request's own words, made safe for one log line.
QString logSafe(const std::string &text, qsizetype limit = 120)
{
    QString out;
    for (unsigned char c : text.substr(0, size_t(limit)))
        out += (c >= 0x20 && c < 0x7f) ? QChar(c) : QLatin1Char('?');
    if (qsizetype(text.size()) > limit)
        out += QStringLiteral("…");
    return out;
}

void refuse(const httplib::Request &req, httplib::Response &res, const PingContract::Refusal &refusal)
{
    qCInfo(lcHttp).noquote() << "refused" << QString::fromStdString(req.method) << logSafe(req.path) << "from"
                             << QString::fromStdString(req.remote_addr) << refusal.status << refusal.reason;
    const QJsonObject body{{QStringLiteral("error"), refusal.reason}};
    res.status = refusal.status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), jsonType);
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

std::variant<int, PingContract::Refusal> daysParameter(const httplib::Request &req)
{
    if (!req.has_param("days"))
        return defaultDays;
    const QString text = QString::fromStdString(req.get_param_value("days"));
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

} // namespace

StatsServer::StatsServer(StatsStore *store, int threads)
    : m_store(store)
    , m_http(std::make_unique<httplib::Server>())
{
    QFile page(QStringLiteral(":/tavrin-stats/dashboard.html"));
    if (page.open(QIODevice::ReadOnly))
        m_dashboard = page.readAll().toStdString();
    m_http->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    m_http->set_keep_alive_max_count(10000);
    m_http->set_keep_alive_timeout(5);
    m_http->set_read_timeout(10);
    m_http->set_write_timeout(10);
    m_http->set_tcp_nodelay(true);
    // Nothing but pings has a body; anything larger is refused unread.
    m_http->set_payload_max_length(size_t(PingContract::maxBodyBytes));
    m_http->set_socket_options([this](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        m_listenFd = fd;
    });
    routes();
}

StatsServer::~StatsServer() = default;

int StatsServer::bind(const QString &host, int port)
{
    const std::string h = host.toStdString();
    int bound = -1;
    if (port == 0)
        bound = m_http->bind_to_any_port(h);
    else if (m_http->bind_to_port(h, port))
        bound = port;
    // The library listens with a backlog of 5; 50 clients connecting at once need more.
    if (bound > 0 && m_listenFd >= 0)
        ::listen(m_listenFd, SOMAXCONN);
    return bound;
}

bool StatsServer::run()
{
    return m_http->listen_after_bind();
}

void StatsServer::stop()
{
    m_http->stop();
}

void StatsServer::routes()
{
    using httplib::Request;
    using httplib::Response;

    // Runs before the body is read: a ping too large, or of unknown length, is never read.
    m_http->set_pre_routing_handler([](const Request &req, Response &res) {
        if (req.path != "/api/ping")
            return httplib::Server::HandlerResponse::Unhandled;
        if (req.method != "POST") {
            res.set_header("Allow", "POST");
            res.set_header("Connection", "close");
            refuse(req, res, {405, QStringLiteral("pings are POSTed")});
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        const std::string length = req.get_header_value("Content-Length");
        const bool digits = !length.empty() && length.size() < 19
                         && std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (chunked || !digits) {
            res.set_header("Connection", "close");
            refuse(req, res, {411, QStringLiteral("body without a valid Content-Length")});
            return httplib::Server::HandlerResponse::Handled;
        }
        const long long size = std::stoll(length);
        if (size > PingContract::maxBodyBytes) {
            res.set_header("Connection", "close");
            refuse(req, res, {413, QStringLiteral("body of %1 bytes is over %2").arg(size).arg(PingContract::maxBodyBytes)});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    m_http->Post("/api/ping", [this](const Request &req, Response &res) {
        if (auto refusal = PingContract::checkContentType(req.get_header_value("Content-Type")))
            return refuse(req, res, *refusal);
        auto parsed = PingContract::parse(QByteArray::fromStdString(req.body));
        if (auto *refusal = std::get_if<PingContract::Refusal>(&parsed))
            return refuse(req, res, *refusal);
        if (m_store) {
            if (auto error = m_store->store(std::get<PingContract::Ping>(parsed), utcToday())) {
                qCWarning(lcHttp).noquote() << "ping not stored:" << error->message;
                res.status = 503;
                res.set_content("{\"error\":\"not stored\"}", jsonType);
                return;
            }
        }
        res.status = 200;
        res.set_content("{}", jsonType);
    });

    m_http->Get("/api/summary", [this](const Request &req, Response &res) {
        const auto days = daysParameter(req);
        if (auto *refusal = std::get_if<PingContract::Refusal>(&days))
            return refuse(req, res, *refusal);
        if (!m_store) {
            res.status = 503;
            res.set_content("{\"error\":\"nothing is stored\"}", jsonType);
            return;
        }
        auto summary = m_store->summary(std::get<int>(days), QDateTime::currentDateTimeUtc().date());
        if (auto *error = std::get_if<StoreError>(&summary)) {
            qCWarning(lcHttp).noquote() << "summary failed:" << error->message;
            res.status = 503;
            res.set_content("{\"error\":\"database unavailable\"}", jsonType);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(summaryJson(std::get<QJsonObject>(summary)), jsonType);
    });

    m_http->Get("/", [this](const Request &req, Response &res) {
        const auto days = daysParameter(req);
        if (auto *refusal = std::get_if<PingContract::Refusal>(&days))
            return refuse(req, res, *refusal);
        std::string figures = "null";
        if (m_store) {
            auto summary = m_store->summary(std::get<int>(days), QDateTime::currentDateTimeUtc().date());
            if (auto *error = std::get_if<StoreError>(&summary))
                qCWarning(lcHttp).noquote() << "summary failed:" << error->message;
            else
                figures = summaryJson(std::get<QJsonObject>(summary));
        }
        // Inside a script element: no "</script>" may appear, so every '<' is escaped.
        std::string escaped;
        escaped.reserve(figures.size());
        for (char c : figures)
            escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
        std::string page = m_dashboard;
        const auto at = page.find("@SUMMARY@");
        if (at != std::string::npos)
            page.replace(at, 9, escaped);
        res.set_header("Cache-Control", "no-store");
        res.set_content(page, "text/html; charset=utf-8");
    });

    // Whatever the routes did not answer (no such path, a request the library could not
    // read): a short JSON error and one log line.
    m_http->set_error_handler([](const Request &req, Response &res) {
        if (!res.body.empty())
            return;
        if (req.method.empty()) {
            // The rest of a refused body, read as if it were the next request.
            res.set_content("{\"error\":\"unreadable request\"}", jsonType);
            return;
        }
        const QString reason = res.status == 404 ? QStringLiteral("no such path")
                             : res.status == 413 ? QStringLiteral("body too large")
                                                 : QStringLiteral("malformed request");
        refuse(req, res, {res.status, reason});
    });
}
