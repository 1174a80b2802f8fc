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

class QSslServer;
class QTcpServer;
class QTcpSocket;

/**
 * An OpenAI-compatible service on 127.0.0.1 for tests: real sockets, HTTP/1.1 over TLS
 * (the throw-away certificate of TestTls) or plain TCP, answers from a script and
 * a record of every request received.
 *
 * Lives on the thread that creates it; clients in the same thread must wait with an
 * event loop (QCoro::waitFor, QSignalSpy::wait), not a blocking call.
 */
class FakeAIServer final : public QObject
{
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;     ///< wait before answering
        bool stall = false;  ///< never answer (the connection stays open)
        bool drop = false;   ///< close the connection without an answer
        QByteArray raw;      ///< when set, written as it is instead of an HTTP answer, then closed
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
        QJsonObject json() const; ///< the body as a JSON object (empty when it is not one)
    };

    enum class Transport { Tls, Plain };

    explicit FakeAIServer(Transport transport = Transport::Tls, QObject *parent = nullptr);
    ~FakeAIServer() override;

    bool listen();
    quint16 port() const;
    /// "https://127.0.0.1:PORT" + path (http for a plain server).
    QUrl baseUrl(const QString &path = QStringLiteral("/v1")) const;

    /// Answers the next requests in order; once the queue is empty, the default reply.
    void enqueue(const Reply &reply);
    void setDefaultReply(const Reply &reply);
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    /// Connections accepted so far (for TLS: those whose handshake completed).
    int connections() const { return m_connections; }
    /// Drops the answers still queued (a test that failed midway leaves its own behind).
    void clearQueue() { m_queue.clear(); }

    /// A chat completion whose message content is `content`.
    static Reply chatContent(const QString &content, const QString &finishReason = QStringLiteral("stop"));
    /// A chat completion answering the JSON object {"text": text}.
    static Reply chatAnswer(const QString &text);
    /// A streamed chat completion whose message content arrives in these pieces, then a
    /// finish reason and "[DONE]"; `complete` false leaves both out (a stream cut short).
    static Reply chatStream(const QStringList &contentPieces, int delayMs = 0, bool complete = true,
                            const QString &finishReason = QStringLiteral("stop"));
    /// A model list with these ids.
    static Reply modelList(const QStringList &ids);
    static Reply error(int status, const QByteArray &body);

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
    QQueue<Reply> m_queue;
    Reply m_default;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_connections = 0;
};
