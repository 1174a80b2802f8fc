/*
 * Serves scripted HTTP replies on a loopback port, over TLS or plain TCP, and records the requests
 * it gets. Bytes collect in a buffer per socket until a whole request is there. The request is
 * then matched to a reply: a route for its path first, else the next queued reply, else the
 * default. Writing the reply can also imitate a slow or broken service, by stalling, dropping the
 * connection, or sending events or body pieces on timers. Everything runs from the event loop of
 * the server's thread, so that loop has to keep turning.
 */
#include "fakehttpserver.h"

#include "testtls.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A file that can't be opened reads as empty, just as an empty one does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString FakeHttpServer::Request::route() const
{
    // Drops the query, so "/v1/models?limit=5" is matched and listed as "/v1/models".
    const qsizetype query = path.indexOf('?');
    return QString::fromUtf8(query < 0 ? path : path.left(query));
}

QJsonObject FakeHttpServer::Request::json() const
{
    // A body that is malformed, or whose top level is not an object, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeHttpServer::FakeHttpServer(Transport transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    m_default.status = 404;
    m_default.body = "<html><body>Not Found</body></html>";
    m_default.contentType = "text/html";
    if (transport == Transport::Tls) {
        auto *server = new QSslServer(this);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(readFile(TestTls::certificatePath()), QSsl::Pem));
        conf.setPrivateKey(QSslKey(readFile(TestTls::keyPath()), QSsl::Ec, QSsl::Pem));
        // Clients are not asked for a certificate of their own.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(conf);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Takes every connection waiting, as more than one may be queued by the time the slot
        // runs.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            onConnection(socket);
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // Port 0 lets the system pick a free one, so port() and url() are useful only after this has
    // succeeded.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl FakeHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void FakeHttpServer::route(const QString &path, const Reply &reply)
{
    m_routes.insert(path, reply);
}

void FakeHttpServer::routeJson(const QString &path, const QByteArray &json, int status)
{
    Reply r;
    r.status = status;
    r.body = json;
    route(path, r);
}

void FakeHttpServer::unroute(const QString &path)
{
    m_routes.remove(path);
}

void FakeHttpServer::clearRoutes()
{
    m_routes.clear();
}

void FakeHttpServer::enqueue(const Reply &reply)
{
    m_queue.enqueue(reply);
}

void FakeHttpServer::setDefaultReply(const Reply &reply)
{
    m_default = reply;
}

QStringList FakeHttpServer::requestedPaths() const
{
    QStringList paths;
    for (const Request &request : m_requests)
        paths.append(request.route());
    return paths;
}

QHash<QByteArray, QByteArray> FakeHttpServer::lastHeaders(const QString &path) const
{
    // Walks from the newest request back. The names in the result are lower case, as
    // processBuffer() stores them, so look up "authorization", not "Authorization".
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->route() == path)
            return it->headers;
    }
    return {};
}

void FakeHttpServer::onConnection(QTcpSocket *socket)
{
    // Counts connections, not requests: several requests over one kept-alive connection raise it
    // once.
    ++m_connections;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_buffers[socket] += socket->readAll();
        processBuffer(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        // Handshake failures are the client's business (a test of trust may want them).
        connect(ssl, &QSslSocket::sslErrors, ssl, [](const QList<QSslError> &) {});
    }
}

// Takes complete requests off the front of the socket's buffer and answers each in turn. It
// returns when the rest is incomplete, leaving those bytes for the next readyRead; one read may
// hold half a request or several.
void FakeHttpServer::processBuffer(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // Without this header the body counts as empty. The 4 is the blank line's "\r\n\r\n": with
        // headerEnd at 60 and a length of 20, the request is complete at 84 bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        request.received = std::chrono::steady_clock::now();
        buffer.remove(0, headerEnd + 4 + length);
        const auto routed = m_routes.constFind(request.route());
        // A routed request leaves the queue untouched, and a route answers again and again while a
        // queued reply is used once. The reply is copied before requestReceived() goes out, so a
        // slot that changes the script affects later requests, not this one.
        const Reply reply = routed != m_routes.cend() ? *routed : m_queue.isEmpty() ? m_default : m_queue.dequeue();
        m_requests.append(request);
        Q_EMIT requestReceived();
        respond(socket, reply);
    }
}

// The reply's fields are tried in a fixed order: stall, drop, raw bytes, events, then an ordinary
// body. An earlier one hides the later ones, and delayMs counts only for the ordinary body.
void FakeHttpServer::respond(QTcpSocket *socket, const Reply &reply)
{
    // Nothing is written and the connection stays open, so the client waits until its own timeout.
    if (reply.stall)
        return;
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\nContent-Type: "
        + reply.contentType + "\r\n";
    QPointer<QTcpSocket> guard(socket);
    if (!reply.events.isEmpty()) {
        socket->write(head + "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
        for (qsizetype i = 0; i < reply.events.size(); ++i) {
            const QByteArray bytes = "data: " + reply.events.at(i) + "\n\n";
            const bool last = i + 1 == reply.events.size();
            // The delays count from now, not from the event before: with eventDelayMs at 50, three
            // events go out at 50, 100 and 150 ms. The socket as context cancels those still
            // pending when it is deleted.
            QTimer::singleShot(int(reply.eventDelayMs * (i + 1)), socket, [this, guard, bytes, last, i] {
                if (!guard)
                    return;
                guard->write(bytes);
                guard->flush();
                Q_EMIT eventWritten(int(i));
                if (last)
                    guard->disconnectFromHost();
            });
        }
        return;
    }
    if (reply.noLength)
        head += "Connection: close\r\n\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    const bool cutShort = reply.stallAfter >= 0;
    const QByteArray body = cutShort ? reply.body.left(reply.stallAfter) : reply.body;
    // Without a length, closing the connection is what marks the body's end, so a reply cut short
    // must stay open or it would look complete.
    const bool close = reply.noLength && !cutShort;
    auto send = [guard, head, body, close, pieceSize = reply.trickleBytes, gapMs = reply.trickleMs] {
        if (!guard)
            return;
        if (pieceSize <= 0 || body.isEmpty()) {
            guard->write(head + body);
            if (close)
                guard->disconnectFromHost();
            return;
        }
        guard->write(head);
        guard->flush();
        // Ten bytes in pieces of 4 go out as 4, 4 and 2, one, two and three gaps after the head.
        // Flushing each keeps them from being gathered into one write.
        for (qsizetype at = 0, n = 0; at < body.size(); at += pieceSize, ++n) {
            const bool last = at + pieceSize >= body.size();
            QTimer::singleShot(int(gapMs * (n + 1)), guard.data(), [guard, piece = body.mid(at, pieceSize), last, close] {
                if (!guard)
                    return;
                guard->write(piece);
                guard->flush();
                if (last && close)
                    guard->disconnectFromHost();
            });
        }
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}
