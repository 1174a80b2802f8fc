#include "statsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>

#include <sys/resource.h>
#include <unistd.h>

QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

HttpReply rawRequest(int port, const QByteArray &head, const QByteArray &body, int timeoutMs)
{
    return exactRequest(port, head + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + body, timeoutMs);
}

HttpReply exactRequest(int port, const QByteArray &request, int timeoutMs)
{
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    const QDeadlineTimer deadline(timeoutMs);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return reply;
    socket.write(request);
    QByteArray in;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    while (!deadline.hasExpired()) {
        if (headerEnd >= 0 && length >= 0 && in.size() >= headerEnd + 4 + length)
            break;
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() == 0)
                break;
        }
        in += socket.readAll();
        if (headerEnd < 0) {
            headerEnd = in.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                static const QRegularExpression lengthRe(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
                const auto m = lengthRe.match(QString::fromLatin1(in.left(headerEnd)));
                if (m.hasMatch())
                    length = m.captured(1).toLongLong();
            }
        }
    }
    in += socket.readAll();
    if (headerEnd < 0)
        return reply;
    reply.headers = in.left(headerEnd);
    const QList<QByteArray> statusLine = reply.headers.left(reply.headers.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine[1].toInt();
    reply.body = in.mid(headerEnd + 4, length >= 0 ? length : -1);
    return reply;
}

HttpReply postPing(int port, const QByteArray &body)
{
    return rawRequest(port,
                      "POST /api/ping HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()),
                      body);
}

QByteArray pingBody(const QString &id, const QString &platform, const QString &version, qint64 uses)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("platform"), platform},
                                     {QStringLiteral("version"), version},
                                     {QStringLiteral("uses"), uses}})
        .toJson(QJsonDocument::Compact);
}

PostgresCluster::PostgresCluster()
{
    const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (!versions.isEmpty())
        m_bin = QStringLiteral("/usr/lib/postgresql/") + versions.last() + QStringLiteral("/bin/");
    m_port = 20000 + int(getpid() % 20000);
}

PostgresCluster::~PostgresCluster()
{
    if (m_running)
        runTool(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("fast"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
}

QStringList PostgresCluster::asOwner(const QString &program, const QStringList &args) const
{
    // The server refuses to run as root.
    if (geteuid() == 0)
        return QStringList{QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
    return QStringList{program} + args;
}

bool PostgresCluster::runTool(const QString &program, const QStringList &args, int timeoutMs)
{
    const QStringList command = asOwner(program, args);
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QFileInfo(program).fileName() + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput()).trimmed();
        return false;
    }
    return true;
}

bool PostgresCluster::start()
{
    if (m_bin.isEmpty() || !QFile::exists(m_bin + QStringLiteral("initdb"))) {
        m_error = QStringLiteral("PostgreSQL's initdb is not installed");
        return false;
    }
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(QStringLiteral("sock"))) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (geteuid() == 0) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), m_dir.path()});
        if (!chown.waitForFinished(30000) || chown.exitCode() != 0) {
            m_error = QStringLiteral("cannot hand the folder to the postgres user");
            return false;
        }
    }
    const QString data = m_dir.path() + QStringLiteral("/data");
    if (!runTool(m_bin + QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")}))
        return false;
    const QString options = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c max_connections=200 -c fsync=on")
                                .arg(socketDir())
                                .arg(m_port);
    if (!runTool(m_bin + QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                  m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                  QStringLiteral("120"), QStringLiteral("start")}))
        return false;
    m_running = true;
    return true;
}

bool PostgresCluster::createDatabase(const QString &name)
{
    return runTool(m_bin + QStringLiteral("createdb"),
                   {QStringLiteral("-h"), socketDir(), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
                    QStringLiteral("postgres"), name});
}

QString PostgresCluster::url(const QString &database, const QString &password) const
{
    return QStringLiteral("postgresql://postgres%1@localhost:%2/%3?host=%4")
        .arg(password.isEmpty() ? QString() : QLatin1Char(':') + password)
        .arg(m_port)
        .arg(database, socketDir());
}

StatsProcess::StatsProcess(const QStringList &args, const QString &dataHome)
    : m_args(args)
    , m_dataHome(dataHome)
{
}

StatsProcess::~StatsProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

QString StatsProcess::binary()
{
    return qEnvironmentVariable("TAVRIN_STATS_BINARY");
}

bool StatsProcess::launch(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
    m_process.setProcessEnvironment(env);
    if (m_descriptorLimit > 0) {
        const rlim_t limit = rlim_t(m_descriptorLimit);
        m_process.setChildProcessModifier([limit] {
            const rlimit wanted{limit, limit};
            setrlimit(RLIMIT_NOFILE, &wanted);
        });
    }
    m_out.clear();
    m_err.clear();
    m_process.start(binary(), QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + m_args);
    return m_process.waitForStarted(timeoutMs);
}

bool StatsProcess::waitUntilListening(int timeoutMs)
{
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_out += m_process.readAllStandardOutput();
        const auto m = listening.match(QString::fromLatin1(m_out));
        if (m.hasMatch()) {
            m_port = m.captured(1).toInt();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(int(std::min<qint64>(500, std::max<qint64>(1, deadline.remainingTime()))));
    }
    return false;
}

bool StatsProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs))
        return false;
    log();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QUrl StatsProcess::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QByteArray StatsProcess::log()
{
    m_err += m_process.readAllStandardError();
    return m_err;
}
