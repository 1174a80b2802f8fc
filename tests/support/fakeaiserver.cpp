#include "fakeaiserver.h"

#include "testtls.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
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

} // namespace

QJsonObject FakeAIServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeAIServer::FakeAIServer(Transport transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    m_default = error(500, R"({"error":{"message":"no scripted reply"}})");
    if (transport == Transport::Tls) {
        auto *server = new QSslServer(this);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QFile certFile(TestTls::certificatePath());
        QFile keyFile(TestTls::keyPath());
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        conf.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        conf.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(conf);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            onConnection(socket);
    });
}

FakeAIServer::~FakeAIServer() = default;

bool FakeAIServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeAIServer::port() const
{
    return m_server->serverPort();
}

QUrl FakeAIServer::baseUrl(const QString &path) const
{
    QUrl url;
    url.setScheme(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void FakeAIServer::enqueue(const Reply &reply)
{
    m_queue.enqueue(reply);
}

void FakeAIServer::setDefaultReply(const Reply &reply)
{
    m_default = reply;
}

FakeAIServer::Reply FakeAIServer::chatContent(const QString &content, const QString &finishReason)
{
    const QJsonObject choice{
        {QStringLiteral("index"), 0},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}}},
        {QStringLiteral("finish_reason"), finishReason},
    };
    const QJsonObject body{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("created"), 1766200000},
        {QStringLiteral("model"), QStringLiteral("test-model")},
        {QStringLiteral("choices"), QJsonArray{choice}},
    };
    Reply r;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

FakeAIServer::Reply FakeAIServer::chatAnswer(const QString &text)
{
    return chatContent(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact)));
}

FakeAIServer::Reply FakeAIServer::chatStream(const QStringList &contentPieces, int delayMs, bool complete, const QString &finishReason)
{
    auto chunk = [](const QJsonObject &delta, const QJsonValue &finish) {
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}, {QStringLiteral("finish_reason"), finish}};
        return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
                                         {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                                         {QStringLiteral("model"), QStringLiteral("test-model")},
                                         {QStringLiteral("choices"), QJsonArray{choice}}})
            .toJson(QJsonDocument::Compact);
    };
    Reply r;
    r.contentType = "text/event-stream";
    r.eventDelayMs = delayMs;
    r.events << chunk(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}}, QJsonValue::Null);
    for (const QString &piece : contentPieces)
        r.events << chunk(QJsonObject{{QStringLiteral("content"), piece}}, QJsonValue::Null);
    if (complete) {
        r.events << chunk(QJsonObject{}, finishReason);
        r.events << "[DONE]";
    }
    return r;
}

FakeAIServer::Reply FakeAIServer::modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")}});
    Reply r;
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

FakeAIServer::Reply FakeAIServer::error(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

void FakeAIServer::onConnection(QTcpSocket *socket)
{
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

void FakeAIServer::processBuffer(QTcpSocket *socket)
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
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        request.received = std::chrono::steady_clock::now();
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        const Reply reply = m_queue.isEmpty() ? m_default : m_queue.dequeue();
        Q_EMIT requestReceived();
        respond(socket, reply);
    }
}

void FakeAIServer::respond(QTcpSocket *socket, const Reply &reply)
{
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
    if (!reply.events.isEmpty()) {
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\nContent-Type: "
                      + reply.contentType + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
        QPointer<QTcpSocket> guard(socket);
        for (qsizetype i = 0; i < reply.events.size(); ++i) {
            const QByteArray bytes = "data: " + reply.events.at(i) + "\n\n";
            const bool last = i + 1 == reply.events.size();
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
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n"
        + "Content-Type: " + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
        + "\r\nConnection: keep-alive\r\n\r\n";
    const QByteArray bytes = head + reply.body;
    if (reply.delayMs > 0) {
        QTimer::singleShot(reply.delayMs, socket, [socket, bytes] { socket->write(bytes); });
        return;
    }
    socket->write(bytes);
}
