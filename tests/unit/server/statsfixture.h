#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

/// One answer read off a socket.
struct HttpReply {
    int status = 0; ///< 0: no answer
    QByteArray headers;
    QByteArray body;
    QJsonObject json() const;
};

/// Sends `head` (request line and headers, without the blank line) and `body` on a new
/// connection to 127.0.0.1:port, with "Connection: close", and reads the answer.
HttpReply rawRequest(int port, const QByteArray &head, const QByteArray &body = {}, int timeoutMs = 30000);

/// Sends `request` exactly as given (request line, headers, blank line, body) on a new
/// connection to 127.0.0.1:port, and reads the answer until the connection closes or the
/// answer is complete.
HttpReply exactRequest(int port, const QByteArray &request, int timeoutMs = 30000);

/// A POST of `body` to /api/ping with the JSON content type.
HttpReply postPing(int port, const QByteArray &body);

/// A ping body with these values.
QByteArray pingBody(const QString &id, const QString &platform, const QString &version, qint64 uses);

/// A PostgreSQL server of its own in a temporary folder, reached over a Unix socket in
/// that folder (no TCP port). Runs as the `postgres` user when the caller is root.
class PostgresCluster final
{
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    /// initdb and start; the error is in `error()` when false.
    bool start();
    QString error() const { return m_error; }
    /// Creates an empty database.
    bool createDatabase(const QString &name);
    /// The address tavrin-stats takes, with an optional password in it.
    QString url(const QString &database, const QString &password = {}) const;
    QString socketDir() const { return m_dir.path() + QStringLiteral("/sock"); }

private:
    QStringList asOwner(const QString &program, const QStringList &args) const;
    bool runTool(const QString &program, const QStringList &args, int timeoutMs = 120000);

    QTemporaryDir m_dir;
    QString m_bin;
    bool m_running = false;
    int m_port = 5432;
    QString m_error;
};

/// A running tavrin-stats process on 127.0.0.1 with a port it picked.
class StatsProcess final
{
public:
    /// `args` after --listen; `dataHome` becomes its XDG_DATA_HOME.
    StatsProcess(const QStringList &args, const QString &dataHome);
    ~StatsProcess();

    /// The open-files limit the program starts with (0: inherited).
    void setDescriptorLimit(int limit) { m_descriptorLimit = limit; }

    /// Starts and waits for it to listen.
    bool start(int timeoutMs = 60000) { return launch(timeoutMs) && waitUntilListening(timeoutMs); }
    bool launch(int timeoutMs = 60000);
    bool waitUntilListening(int timeoutMs = 60000);
    /// SIGTERM and wait; true when it ended by itself with code 0.
    bool stop(int timeoutMs = 60000);
    int port() const { return m_port; }
    QUrl url(const QString &path = QStringLiteral("/")) const;
    /// What it wrote to its standard error so far.
    QByteArray log();
    QProcess &process() { return m_process; }

    /// The program under test: $TAVRIN_STATS_BINARY.
    static QString binary();

private:
    QStringList m_args;
    QString m_dataHome;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    int m_port = -1;
    int m_descriptorLimit = 0;
};
