#pragma once

#include <chrono>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

/**
 * An HTTP/1.1 server on 127.0.0.1 for tests: real sockets, over TLS (TestTls's throw-away
 * certificate) or plain TCP, a record of every request received, and answers chosen by
 * path (route), else in order (enqueue), else the default reply. A reply can also
 * misbehave as a real server does: slowly, never, cut short, or by closing.
 *
 * Lives on the thread that creates it; clients in the same thread must wait with an
 * event loop (QCoro::waitFor, QSignalSpy::wait), not a blocking call.
 */
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;            ///< wait before answering
        bool stall = false;         ///< never answer (the connection stays open)
        bool drop = false;          ///< close the connection without an answer
        QByteArray raw;             ///< when set, written as it is instead of an HTTP answer, then closed
        qsizetype stallAfter = -1;  ///< sends this many bytes of the body, then nothing more (the connection stays open)
        bool noLength = false;      ///< no Content-Length: the body ends when the connection closes
        /// When set, the body goes out in pieces of this many bytes, `trickleMs` apart.
        qsizetype trickleBytes = 0;
        int trickleMs = 0;
        /// When set, the answer is an event stream: each of these is written as one
        /// "data:" event, `eventDelayMs` apart, then the connection is closed.
        QList<QByteArray> events;
        int eventDelayMs = 0;
    };

    struct Request {
        QByteArray method;
        QByteArray path; ///< with the query
        QHash<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
        std::chrono::steady_clock::time_point received; ///< when its last byte arrived
        QString route() const; ///< the path without the query
        QJsonObject json() const; ///< the body as a JSON object (empty when it is not one)
    };

    enum class Transport { Tls, Plain };

    explicit FakeHttpServer(Transport transport = Transport::Tls, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    quint16 port() const;
    /// "https://127.0.0.1:PORT" + path (http for a plain server).
    QUrl url(const QString &path = QStringLiteral("/")) const;

    /// Answers every request for `path` (without the query) with `reply`.
    void route(const QString &path, const Reply &reply);
    void routeJson(const QString &path, const QByteArray &json, int status = 200);
    void unroute(const QString &path);
    void clearRoutes();
    /// Answers the next requests that no route takes, in order; then the default reply
    /// (404 unless set).
    void enqueue(const Reply &reply);
    void setDefaultReply(const Reply &reply);
    /// Drops the answers still queued (a test that failed midway leaves its own behind).
    void clearQueue() { m_queue.clear(); }

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    /// The paths requested so far, in order (without the query).
    QStringList requestedPaths() const;
    /// How many requests there were for `path` (without the query).
    int count(const QString &path) const { return int(requestedPaths().count(path)); }
    /// The headers of the last request for `path` (names in lower case).
    QHash<QByteArray, QByteArray> lastHeaders(const QString &path) const;
    /// Connections accepted so far (for TLS: those whose handshake completed).
    int connections() const { return m_connections; }

Q_SIGNALS:
    void requestReceived();
    /// One event of a streamed answer has been written (`index` from 0).
    void eventWritten(int index);

private:
    void onConnection(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Reply &reply);

    Transport m_transport;
    QTcpServer *m_server = nullptr;
    QHash<QString, Reply> m_routes;
    QQueue<Reply> m_queue;
    Reply m_default;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_connections = 0;
};
