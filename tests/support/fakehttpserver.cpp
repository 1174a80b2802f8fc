#include "fakehttpserver.h"

#include "testtls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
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
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            onConnection(socket);
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeHttpServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(m_server->serverPort());
    u.setPath(path);
    return u;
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
    r.contentType = "application/json";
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

void FakeHttpServer::onConnection(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_buffers[socket] += socket->readAll();
        processBuffer(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        connect(ssl, &QSslSocket::sslErrors, ssl, [](const QList<QSslError> &) {});
}

void FakeHttpServer::processBuffer(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        QHash<QByteArray, QByteArray> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        buffer.remove(0, headerEnd + 4);
        QString path = QString::fromUtf8(first.value(1));
        path = path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size() : path.indexOf(QLatin1Char('?')));
        m_paths.append(path);
        m_headers.insert(path, headers);
        Reply reply;
        if (m_routes.contains(path)) {
            reply = m_routes.value(path);
        } else {
            reply.status = 404;
            reply.body = "<html><body>Not Found</body></html>";
            reply.contentType = "text/html";
        }
        Q_EMIT requested(path);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Status")
            + "\r\nContent-Type: " + reply.contentType + "\r\n";
        if (!reply.noLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n";
        else
            head += "Connection: close\r\n";
        head += "\r\n";
        if (reply.stallAfter >= 0) {
            socket->write(head + reply.body.left(reply.stallAfter));
            return;
        }
        socket->write(head + reply.body);
        if (reply.noLength)
            socket->disconnectFromHost();
    }
}
