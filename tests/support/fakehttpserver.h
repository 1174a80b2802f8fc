#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

/**
 * A file server on 127.0.0.1 over TLS (the throw-away certificate of TestTls) that
 * answers GET requests by path: a download server and a GitHub API in one. Unknown paths
 * get 404. Lives on the thread that creates it; clients there wait with an event loop.
 */
class FakeHttpServer final : public QObject
{
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        /// Sends this many bytes of the body, then nothing more (the connection stays open).
        qsizetype stallAfter = -1;
        /// Leaves out the Content-Length header (a download of unknown size).
        bool noLength = false;
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    /// "https://127.0.0.1:PORT" + path.
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void route(const QString &path, const Reply &reply);
    void routeJson(const QString &path, const QByteArray &json, int status = 200);
    void unroute(const QString &path);
    void clearRoutes();

    /// Paths requested so far, in order (without the query).
    QStringList requestedPaths() const { return m_paths; }
    /// The headers of the last request for `path` (names in lower case).
    QHash<QByteArray, QByteArray> lastHeaders(const QString &path) const { return m_headers.value(path); }
    int count(const QString &path) const { return int(m_paths.count(path)); }

Q_SIGNALS:
    void requested(const QString &path);

private:
    void onConnection(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    QHash<QString, Reply> m_routes;
    QStringList m_paths;
    QHash<QString, QHash<QByteArray, QByteArray>> m_headers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
