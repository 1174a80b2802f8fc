#include "statsfixture.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kOtherId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

QJsonObject summary(int port, int days = 7)
{
    const HttpReply reply = rawRequest(port, "GET /api/summary?days=" + QByteArray::number(days) + " HTTP/1.1");
    if (reply.status != 200)
        qWarning() << "summary answered" << reply.status << reply.body;
    return reply.json();
}

/// Daily actives and uses of today, over everything the server stored.
std::pair<qint64, qint64> todayFigures(int port)
{
    const QJsonArray daily = summary(port).value(QStringLiteral("daily")).toArray();
    for (const QJsonValue &v : daily) {
        if (v[QStringLiteral("day")].toString() == today())
            return {v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()};
    }
    return {-1, -1};
}

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

/// A connection to 127.0.0.1:port from the loopback address `from`; -1 when it fails.
int connectFrom(int port, const char *from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof(server)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Sends a ping on `fd` and returns the status of its answer; 0 when none came in time.
int pingOn(int fd, const QByteArray &body, bool close, int timeoutMs = 10000)
{
    const QByteArray request = "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               + QByteArray(close ? "Connection: close\r\n" : "") + "Content-Length: "
                               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != ssize_t(request.size()))
        return 0;
    QByteArray in;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const qsizetype end = in.indexOf("\r\n\r\n");
        // Every answer here has a two-byte body ("{}") or a short error.
        if (end >= 0 && (in.endsWith("}") || in.size() > end + 4 + 200))
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char chunk[1024];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            break;
        in.append(chunk, n);
    }
    return in.startsWith("HTTP/1.1 ") ? in.mid(9, 3).toInt() : 0;
}

/// Whether the server has closed this connection.
bool closedByPeer(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) || ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

class TestStatsServer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    void initTestCase()
    {
        QVERIFY2(QFile::exists(StatsProcess::binary()), "TAVRIN_STATS_BINARY names no program");
        m_postgres = std::make_unique<PostgresCluster>();
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->error()));
    }

    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        QFETCH_GLOBAL(QString, backend);
        if (backend == QLatin1String("sqlite")) {
            m_database = m_data->path() + QStringLiteral("/stats.sqlite");
        } else {
            const QString name = QStringLiteral("stats%1").arg(++m_databases);
            QVERIFY2(m_postgres->createDatabase(name), qPrintable(m_postgres->error()));
            m_database = m_postgres->url(name);
        }
    }

    void badInputStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const auto post = [](const QByteArray &body, const QByteArray &type = "application/json") {
            QByteArray head = "POST /api/ping HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size());
            if (!type.isEmpty())
                head += "\r\nContent-Type: " + type;
            return head;
        };
        const auto row = [&](const char *name, const QByteArray &body, int status = 400) {
            QTest::newRow(name) << post(body) << body << status;
        };
        // Every body carries the marker "0f8fad5b", which must never reach the log.
        const QByteArray good = pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 3);
        row("not JSON", "0f8fad5b uses=3");
        row("truncated JSON", good.left(good.size() - 1));
        row("array", "[" + good + "]");
        row("string", "\"0f8fad5b\"");
        row("extra member", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":3,"user":"x"})");
        row("missing uses", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0"})");
        row("missing id", R"({"platform":"linux","version":"0.1.0","uses":3,"x":"0f8fad5b"})");
        row("id a number", R"({"id":1,"platform":"linux","version":"0.1.0","uses":3,"x":"0f8fad5b"})");
        row("id upper case", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","platform":"linux","version":"0.1.0","uses":3})");
        row("id with braces", R"({"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}","platform":"linux","version":"0.1.0","uses":3})");
        row("id not a UUID", R"({"id":"0f8fad5b-not-a-uuid","platform":"linux","version":"0.1.0","uses":3})");
        row("unknown platform", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"beos","version":"0.1.0","uses":3})");
        row("platform a number", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":7,"version":"0.1.0","uses":3})");
        row("version a number", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":1,"uses":3})");
        row("version too long", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16","uses":3})");
        row("id with a line break", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e\n","platform":"linux","version":"0.1.0","uses":3})");
        row("version with a line break", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0\n","uses":3})");
        row("version with markup", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"1<script>","uses":3})");
        row("uses a string", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":"3"})");
        row("uses a fraction", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":2.5})");
        row("uses true", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":true})");
        row("uses negative", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":-1})");
        row("uses huge", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":1000000000000})");
        row("uses beyond 64 bits", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":99999999999999999999999})");
        // Whole numbers the JSON parser reads as integers, though not written as one.
        row("uses with an exponent", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":1e3})");
        row("uses with a fraction of zero", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":1.0})");
        row("uses negative zero", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":-0})");
        // A member given twice: the parser alone would keep the last one.
        row("uses twice", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":-5,"uses":33})");
        row("bad id, then a good one", R"({"id":"x","id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":3})");
        row("uses twice, once escaped", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","platform":"linux","version":"0.1.0","uses":3,"u\u0073es":3})");
        QTest::newRow("text content type") << post(good, "text/plain") << good << 400;
        QTest::newRow("no content type") << post(good, {}) << good << 400;
        QTest::newRow("latin-1 charset") << post(good, "application/json; charset=iso-8859-1") << good << 400;

        QByteArray padded = good;
        padded.insert(1, QByteArray(2048 - good.size(), ' '));
        QTest::newRow("2 KiB body") << post(padded) << padded << 413;
        // Only the headers are sent: the answer must come without waiting for the body.
        QTest::newRow("100 MB announced") << QByteArray("POST /api/ping HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100000000")
                                          << QByteArray() << 413;
        QTest::newRow("chunked") << QByteArray("POST /api/ping HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked")
                                 << QByteArray::number(good.size(), 16) + "\r\n" + good + "\r\n0\r\n\r\n" << 411;
        QTest::newRow("length not a number") << QByteArray("POST /api/ping HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 8O")
                                             << good << 411;
        QTest::newRow("GET") << QByteArray("GET /api/ping HTTP/1.1") << QByteArray() << 405;
        QTest::newRow("PUT") << QByteArray("PUT /api/ping HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: ")
                                    + QByteArray::number(good.size()) << good << 405;
        QTest::newRow("wrong path") << QByteArray("POST /api/pings HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: ")
                                           + QByteArray::number(good.size()) << good << 404;
        QTest::newRow("trailing slash") << QByteArray("POST /api/ping/ HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: ")
                                               + QByteArray::number(good.size()) << good << 404;
    }

    void badInputStoresNothing()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());

        const HttpReply reply = rawRequest(server.port(), head, body);
        QCOMPARE(reply.status, status);
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(0, 0)));

        // The server still takes a good ping afterwards.
        QCOMPARE(postPing(server.port(), pingBody(kOtherId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 2)).status, 200);
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(1, 2)));

        QVERIFY(server.stop());
        const QByteArray log = server.log();
        QVERIFY2(log.contains("refused") && log.contains(QByteArray::number(status)), log.constData());
        QVERIFY2(!log.contains("0f8fad5b"), log.constData());
    }

    void requestLineAndHostChecked_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray body = pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 3);
        const QByteArray ping = "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body;
        QTest::newRow("ping") << "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ping << 200;
        // The path is matched as sent, escapes and all.
        QTest::newRow("escaped slash in the ping path") << "POST /api%2fping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ping << 404;
        QTest::newRow("escaped letter in the ping path") << "POST /api/p%69ng HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ping << 404;
        QTest::newRow("escaped slash in the summary path")
            << QByteArray("GET /api%2fsummary HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << 404;
        QTest::newRow("HTTP/1.1 without Host") << "POST /api/ping HTTP/1.1\r\n" + ping << 400;
        QTest::newRow("HTTP/1.1 with two Hosts") << "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.org\r\n" + ping << 400;
        QTest::newRow("HTTP/1.1 summary without Host")
            << QByteArray("GET /api/summary HTTP/1.1\r\nConnection: close\r\n\r\n") << 400;
        // HTTP/1.0 has no Host requirement.
        QTest::newRow("HTTP/1.0 without Host") << "POST /api/ping HTTP/1.0\r\n" + ping << 200;
    }

    void requestLineAndHostChecked()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the request handling is the same for both");
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        QCOMPARE(exactRequest(server.port(), request).status, status);
        const bool stored = request.startsWith("POST") && status == 200;
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(stored ? 1 : 0, stored ? 3 : 0)));
        QVERIFY(server.stop());
    }

    void replaysCountOncePerDay()
    {
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        const int port = server.port();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(postPing(port, pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 3)).status, 200);
        QCOMPARE(postPing(port, pingBody(kOtherId, QStringLiteral("macos"), QStringLiteral("0.1.0"), 2)).status, 200);
        // The same installation after an update: still one installation today.
        QCOMPARE(postPing(port, pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.2.0"), 1)).status, 200);
        QCOMPARE(postPing(port, pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.2.0"), 0)).status, 200);

        QCOMPARE(todayFigures(port), (std::pair<qint64, qint64>(2, 12)));

        const QJsonObject s = summary(port, 3);
        QCOMPARE(s.value(QStringLiteral("days")).toInt(), 3);
        QCOMPARE(s.value(QStringLiteral("to")).toString(), today());
        QCOMPARE(s.value(QStringLiteral("daily")).toArray().size(), 3);
        QCOMPARE(s.value(QStringLiteral("daily")).toArray().first()[QStringLiteral("installations")].toInt(), 0);

        QHash<QString, std::pair<qint64, qint64>> versions, platforms;
        for (const QJsonValue &v : s.value(QStringLiteral("versions")).toArray()) {
            QCOMPARE(v[QStringLiteral("day")].toString(), today());
            versions.insert(v[QStringLiteral("version")].toString(),
                            {v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()});
        }
        for (const QJsonValue &v : s.value(QStringLiteral("platforms")).toArray())
            platforms.insert(v[QStringLiteral("platform")].toString(),
                             {v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()});
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.value(QStringLiteral("0.1.0")), (std::pair<qint64, qint64>(2, 11)));
        QCOMPARE(versions.value(QStringLiteral("0.2.0")), (std::pair<qint64, qint64>(1, 1)));
        QCOMPARE(platforms.size(), 2);
        QCOMPARE(platforms.value(QStringLiteral("linux")), (std::pair<qint64, qint64>(1, 10)));
        QCOMPARE(platforms.value(QStringLiteral("macos")), (std::pair<qint64, qint64>(1, 2)));
        QVERIFY(server.stop());
    }

    void eachUtcDayCountsAgain()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the rows are planted through SQLite");
        {
            StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
            QVERIFY(server.start());
            QCOMPARE(postPing(server.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 2)).status, 200);
            QVERIFY(server.stop());
        }
        // Pings of the same installation on earlier days, as the server would have stored them.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
            db.setDatabaseName(m_database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.prepare(QStringLiteral("INSERT INTO pings (day, install_id, platform, version, uses) VALUES (?, ?, 'linux', '0.1.0', ?)")));
            const QDate now = QDateTime::currentDateTimeUtc().date();
            for (const auto &[daysAgo, uses] : {std::pair(1, 5), std::pair(1, 1), std::pair(3, 7), std::pair(40, 9)}) {
                query.bindValue(0, now.addDays(-daysAgo).toString(Qt::ISODate));
                query.bindValue(1, kId);
                query.bindValue(2, uses);
                QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            }
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plant"));

        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        const QJsonArray daily = summary(server.port(), 7).value(QStringLiteral("daily")).toArray();
        QCOMPARE(daily.size(), 7);
        QList<std::pair<qint64, qint64>> figures;
        for (const QJsonValue &v : daily)
            figures.append({v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()});
        const QList<std::pair<qint64, qint64>> expected{{0, 0}, {0, 0}, {0, 0}, {1, 7}, {0, 0}, {1, 6}, {1, 2}};
        QCOMPARE(figures, expected);
        QVERIFY(server.stop());
    }

    void summaryDaysChecked_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("none: 30 days") << QByteArray("") << 200;
        QTest::newRow("1") << QByteArray("?days=1") << 200;
        QTest::newRow("366") << QByteArray("?days=366") << 200;
        QTest::newRow("0") << QByteArray("?days=0") << 400;
        QTest::newRow("367") << QByteArray("?days=367") << 400;
        QTest::newRow("words") << QByteArray("?days=ten") << 400;
        QTest::newRow("injection") << QByteArray("?days=1%3B%20DROP%20TABLE%20daily_pings") << 400;
    }

    void summaryDaysChecked()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        const HttpReply reply = rawRequest(server.port(), "GET /api/summary" + query + " HTTP/1.1");
        QCOMPARE(reply.status, status);
        if (status == 200) {
            const int days = query.isEmpty() ? 30 : query.mid(6).toInt();
            QCOMPARE(reply.json().value(QStringLiteral("daily")).toArray().size(), days);
            QVERIFY(reply.headers.toLower().contains("content-type: application/json"));
        }
        QCOMPARE(postPing(server.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)).status, 200);
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(1, 1)));
        QVERIFY(server.stop());
    }

    void restartKeepsData()
    {
        {
            StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
            QVERIFY(server.start());
            QCOMPARE(postPing(server.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 4)).status, 200);
            QVERIFY(server.stop());
        }
        StatsProcess again({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(again.start());
        QCOMPARE(todayFigures(again.port()), (std::pair<qint64, qint64>(1, 4)));
        QCOMPARE(postPing(again.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)).status, 200);
        QCOMPARE(todayFigures(again.port()), (std::pair<qint64, qint64>(1, 5)));
        QVERIFY(again.stop());
    }

    void killedServerKeepsAcknowledgedPings()
    {
        // A 200 means stored: even a server killed without warning has kept the ping.
        {
            StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
            QVERIFY(server.start());
            for (int i = 0; i < 20; ++i)
                QCOMPARE(postPing(server.port(), pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)).status, 200);
            server.process().kill();
            QVERIFY(server.process().waitForFinished(30000));
        }
        StatsProcess again({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(again.start());
        QCOMPARE(todayFigures(again.port()), (std::pair<qint64, qint64>(20, 20)));
        QVERIFY(again.stop());
    }

    void concurrentPingsAllKept_data()
    {
        // An I/O thread either looks for its outcomes itself or sleeps until they are handed
        // to it; which one a machine gets depends on its cores, so both are asked for.
        QTest::addColumn<QString>("durability");
        QTest::addColumn<QString>("spin");
        QTest::newRow("flush, threads sleep") << QStringLiteral("flush") << QStringLiteral("0");
        QTest::newRow("commit, threads sleep") << QStringLiteral("commit") << QStringLiteral("0");
        QTest::newRow("commit, threads spin") << QStringLiteral("commit") << QStringLiteral("1000");
    }

    void concurrentPingsAllKept()
    {
        // Many pings share each commit, of several versions and platforms, replays among them:
        // every one is answered, stored as sent, counted once a day, and still there after the
        // server is killed.
        QFETCH(QString, durability);
        QFETCH(QString, spin);
        constexpr int threads = 24;
        constexpr int perThread = 25;
        const QStringList platformNames{QStringLiteral("linux"), QStringLiteral("macos"), QStringLiteral("windows")};
        struct Sent {
            QString id, platform, version;
            qint64 uses;
        };
        std::vector<std::vector<Sent>> sent(threads);
        {
            StatsProcess server({QStringLiteral("--database"), m_database, QStringLiteral("--durability"), durability,
                                 QStringLiteral("--spin"), spin},
                                m_data->path());
            QVERIFY(server.start());
            std::atomic<int> failures{0};
            std::vector<std::thread> clients;
            for (int t = 0; t < threads; ++t) {
                clients.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i) {
                        // Every fifth ping is the same installation again, from any thread.
                        Sent ping{i % 5 == 0 ? kId : uuid(), platformNames[t % 3], QStringLiteral("0.%1.0").arg(t % 4),
                                  qint64(t + 1)};
                        if (postPing(server.port(), pingBody(ping.id, ping.platform, ping.version, ping.uses)).status != 200)
                            ++failures;
                        sent[size_t(t)].push_back(ping);
                    }
                });
            }
            for (std::thread &c : clients)
                c.join();
            QCOMPARE(failures.load(), 0);
            server.process().kill();
            QVERIFY(server.process().waitForFinished(30000));
        }

        using Figures = QHash<QString, std::pair<qint64, qint64>>;
        QHash<QString, QSet<QString>> installsByVersion, installsByPlatform;
        QSet<QString> installs;
        Figures expectedVersions, expectedPlatforms;
        qint64 uses = 0;
        for (const auto &list : sent) {
            for (const Sent &p : list) {
                installs.insert(p.id);
                installsByVersion[p.version].insert(p.id);
                installsByPlatform[p.platform].insert(p.id);
                expectedVersions[p.version].second += p.uses;
                expectedPlatforms[p.platform].second += p.uses;
                uses += p.uses;
            }
        }
        for (auto it = installsByVersion.cbegin(); it != installsByVersion.cend(); ++it)
            expectedVersions[it.key()].first = it.value().size();
        for (auto it = installsByPlatform.cbegin(); it != installsByPlatform.cend(); ++it)
            expectedPlatforms[it.key()].first = it.value().size();

        StatsProcess again({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(again.start());
        QCOMPARE(todayFigures(again.port()), (std::pair<qint64, qint64>(installs.size(), uses)));
        const QJsonObject s = summary(again.port(), 1);
        Figures versions, platforms;
        for (const QJsonValue &v : s.value(QStringLiteral("versions")).toArray())
            versions.insert(v[QStringLiteral("version")].toString(),
                            {v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()});
        for (const QJsonValue &v : s.value(QStringLiteral("platforms")).toArray())
            platforms.insert(v[QStringLiteral("platform")].toString(),
                             {v[QStringLiteral("installations")].toInteger(), v[QStringLiteral("uses")].toInteger()});
        QCOMPARE(versions, expectedVersions);
        QCOMPARE(platforms, expectedPlatforms);
        QVERIFY(again.stop());
    }

    void twoServersShareOneDatabase()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("postgresql"))
            QSKIP("one SQLite file belongs to one server");
        StatsProcess a({QStringLiteral("--database"), m_database}, m_data->path());
        StatsProcess b({QStringLiteral("--database"), m_database}, m_data->path());
        // Started together: they race to create the tables.
        QVERIFY(a.launch());
        QVERIFY(b.launch());
        QVERIFY(a.waitUntilListening());
        QVERIFY(b.waitUntilListening());

        constexpr int perThread = 40;
        constexpr int threads = 8;
        QList<QString> ids;
        for (int i = 0; i < 60; ++i)
            ids << uuid();
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t) {
            clients.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Some installations reach both servers on the same day.
                    const QString &id = ids[(t * perThread + i) % ids.size()];
                    const int port = (t + i) % 2 ? a.port() : b.port();
                    if (postPing(port, pingBody(id, QStringLiteral("linux"), QStringLiteral("0.1.0"), 2)).status != 200)
                        ++failures;
                }
            });
        }
        for (std::thread &c : clients)
            c.join();
        QCOMPARE(failures.load(), 0);
        const std::pair<qint64, qint64> expected(ids.size(), qint64(threads) * perThread * 2);
        QCOMPARE(todayFigures(a.port()), expected);
        QCOMPARE(todayFigures(b.port()), expected);
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    void defaultDatabaseUnderDataHome()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the default is SQLite");
        StatsProcess server({}, m_data->path());
        QVERIFY(server.start());
        QCOMPARE(postPing(server.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)).status, 200);
        // Installation ids: the folder and every file of the database are the owner's alone.
        const QString folder = m_data->path() + QStringLiteral("/tavrin-stats");
        const auto mode = [](const QString &path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(folder), 0700);
        for (const char *file : {"/stats.sqlite", "/stats.sqlite-wal", "/stats.sqlite-shm"})
            QCOMPARE(mode(folder + QLatin1String(file)), 0600);
        QVERIFY(server.stop());
        QVERIFY(QFile::exists(folder + QStringLiteral("/stats.sqlite")));
    }

    void passwordNeverLogged()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("postgresql"))
            QSKIP("only PostgreSQL addresses carry a password");
        const QString name = QStringLiteral("stats%1").arg(++m_databases);
        QVERIFY(m_postgres->createDatabase(name));
        {
            StatsProcess server({QStringLiteral("--database"), m_postgres->url(name, QStringLiteral("Sup3rSecretPw"))}, m_data->path());
            QVERIFY(server.start());
            QVERIFY(rawRequest(server.port(), "GET /api/ping HTTP/1.1").status == 405);
            QVERIFY(server.stop());
            QVERIFY2(!server.log().contains("Sup3rSecretPw"), server.log().constData());
            QVERIFY(server.log().contains("postgresql://postgres@"));
        }
        // A database that does not answer: the error names the address, not the password.
        StatsProcess broken({QStringLiteral("--database"), QStringLiteral("postgresql://postgres:Sup3rSecretPw@127.0.0.1:1/none?connect_timeout=5")},
                            m_data->path());
        QVERIFY(!broken.start());
        if (broken.process().state() != QProcess::NotRunning)
            QVERIFY(broken.process().waitForFinished(30000));
        QCOMPARE(broken.process().exitCode(), 1);
        const QByteArray log = broken.log();
        QVERIFY2(log.contains("cannot use postgresql://postgres@127.0.0.1:1/none"), log.constData());
        QVERIFY2(!log.contains("Sup3rSecretPw"), log.constData());
    }

    void oneConnectionServesManyRequests()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the connection handling is the same for both");
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        QVERIFY(socket.waitForConnected(30000));
        const auto request = [](const QByteArray &body) {
            return "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        // One after the other, then three at once before any answer (pipelined): every one
        // answered, in order, on the same connection.
        QByteArray in;
        const auto readAnswers = [&](int count) {
            QDeadlineTimer deadline(30000);
            while (in.count("HTTP/1.1 ") < count && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                    break;
                in += socket.readAll();
            }
        };
        socket.write(request(pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)));
        readAnswers(1);
        QVERIFY2(in.startsWith("HTTP/1.1 200"), in.constData());
        socket.write(request(pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1))
                     + request(R"({"id":"0f8fad5b"})")
                     + request(pingBody(uuid(), QStringLiteral("macos"), QStringLiteral("0.1.0"), 2)));
        readAnswers(4);
        QList<int> statuses;
        // Bodies have no line end: an answer's status line follows the body before it.
        for (qsizetype at = in.indexOf("HTTP/1.1 "); at >= 0; at = in.indexOf("HTTP/1.1 ", at + 1))
            statuses << in.mid(at + 9, 3).toInt();
        QCOMPARE(statuses, (QList<int>{200, 200, 400, 200}));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(3, 4)));
        QVERIFY(server.stop());
    }

    void expectContinue()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the connection handling is the same for both");
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        QVERIFY(server.start());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        QVERIFY(socket.waitForConnected(30000));
        const QByteArray body = pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 5);
        // The client sends the body only once the server asked for it.
        socket.write("POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
        QByteArray in;
        QDeadlineTimer deadline(30000);
        while (!in.contains("\r\n\r\n") && !deadline.hasExpired() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            in += socket.readAll();
        QVERIFY2(in.startsWith("HTTP/1.1 100 "), in.constData());
        in.clear();
        socket.write(body);
        while (!in.contains("\r\n\r\n{}") && !deadline.hasExpired() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            in += socket.readAll();
        QVERIFY2(in.startsWith("HTTP/1.1 200 "), in.constData());
        QCOMPARE(todayFigures(server.port()), (std::pair<qint64, qint64>(1, 5)));
        QVERIFY(server.stop());
    }

    void databaseGoneAnswers503()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("postgresql"))
            QSKIP("a PostgreSQL server of its own is stopped under the running server");
        auto postgres = std::make_unique<PostgresCluster>();
        QVERIFY2(postgres->start(), qPrintable(postgres->error()));
        QVERIFY2(postgres->createDatabase(QStringLiteral("gone")), qPrintable(postgres->error()));
        // The I/O threads look for outcomes themselves: one that never comes must not hold
        // them, and the late one still reaches its client.
        StatsProcess server({QStringLiteral("--database"), postgres->url(QStringLiteral("gone")), QStringLiteral("--spin"),
                             QStringLiteral("1000")},
                            m_data->path());
        QVERIFY(server.start());
        QCOMPARE(postPing(server.port(), pingBody(kId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 1)).status, 200);
        postgres.reset();
        // Never a 200 for a ping that is not stored; the server itself keeps answering.
        const HttpReply ping = postPing(server.port(), pingBody(kOtherId, QStringLiteral("linux"), QStringLiteral("0.1.0"), 1));
        QCOMPARE(ping.status, 503);
        QCOMPARE(ping.json().value(QStringLiteral("error")).toString(), QStringLiteral("not stored"));
        QCOMPARE(rawRequest(server.port(), "GET /api/summary?days=1 HTTP/1.1").status, 503);
        QVERIFY(server.stop());
        QVERIFY2(server.log().contains("ping not stored"), server.log().constData());
    }

    void idleStormLeavesRoomForPings()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("the connection handling is the same for both");
        // This process holds the storm's connections: it needs the descriptors for them.
        constexpr int storm = 5000;
        rlimit own{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &own) == 0);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(storm + 500))
            QSKIP("the hard open-files limit is too low for the storm's connections");
        own.rlim_cur = own.rlim_max == RLIM_INFINITY ? rlim_t(storm + 500) : own.rlim_max;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &own) == 0);

        // The server may open 1024 files: 5000 connections would take them all.
        StatsProcess server({QStringLiteral("--database"), m_database}, m_data->path());
        server.setDescriptorLimit(1024);
        QVERIFY(server.start());
        const int port = server.port();
        constexpr int share = (1024 - 64) * 3 / 4 / 4;

        // A client of its own address that keeps one connection throughout, pinging on it now
        // and then (well within the idle timeout).
        const int keeper = connectFrom(port, "127.0.0.3");
        QVERIFY(keeper >= 0);
        QCOMPARE(pingOn(keeper, pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1), false), 200);

        // Pings from another address all through the storm.
        std::atomic<bool> storming{true};
        std::atomic<int> served{0}, failed{0}, keeperFailed{0};
        std::thread keeping([&] {
            while (storming.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a client's pace, not a wait for the server
                if (pingOn(keeper, pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1), false) != 200)
                    ++keeperFailed;
            }
        });
        std::thread pinger([&] {
            while (storming.load()) {
                const int fd = connectFrom(port, "127.0.0.2");
                const int status = fd < 0 ? 0 : pingOn(fd, pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1), true);
                if (fd >= 0)
                    ::close(fd);
                ++(status == 200 ? served : failed);
            }
        });
        std::vector<int> idle;
        for (int i = 0; i < storm; ++i) {
            const int fd = connectFrom(port, "127.0.0.1");
            if (fd >= 0)
                idle.push_back(fd);
        }
        // The storm stays open while pings go on.
        const int servedBefore = served.load();
        QTRY_VERIFY_WITH_TIMEOUT(served.load() >= servedBefore + 20, 60000);
        storming = false;
        pinger.join();
        keeping.join();

        // The storm's address holds its share at most; the oldest of its connections went first.
        const auto held = [&] { return int(std::count_if(idle.begin(), idle.end(), [](int fd) { return !closedByPeer(fd); })); };
        QTRY_VERIFY_WITH_TIMEOUT(held() <= share, 30000);
        const int stillHeld = held();
        QVERIFY2(!closedByPeer(idle.back()), "the newest connection of the storm was closed");
        qInfo("%d idle connections opened, %d held at the end (share %d); %d pings served during the storm, %d failed",
              int(idle.size()), stillHeld, share, served.load(), failed.load());
        QCOMPARE(failed.load(), 0);
        QCOMPARE(keeperFailed.load(), 0);

        // The quiet client of another address kept its connection; the storm's address is served too.
        QCOMPARE(pingOn(keeper, pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1), false), 200);
        const int same = connectFrom(port, "127.0.0.1");
        QVERIFY(same >= 0);
        QCOMPARE(pingOn(same, pingBody(uuid(), QStringLiteral("linux"), QStringLiteral("0.1.0"), 1), true), 200);
        ::close(same);
        ::close(keeper);
        for (int fd : idle)
            ::close(fd);
        QVERIFY(server.stop());
        QVERIFY2(!server.log().contains("Too many open files"), server.log().constData());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no --listen") << QStringList{QStringLiteral("--no-store")};
        QTest::newRow("bad --listen") << QStringList{QStringLiteral("--listen"), QStringLiteral("8080")};
        QTest::newRow("unknown database") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                         QStringLiteral("--database"), QStringLiteral("mysql://x/y")};
        QTest::newRow("unsafe option") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                                                      QStringLiteral("postgresql://u@h/db?sslmode=require%20host%3Devil")};
        QTest::newRow("bad --spin") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--spin"),
                                                   QStringLiteral("-5")};
        QTest::newRow("bad --max-connections") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                              QStringLiteral("--max-connections"), QStringLiteral("0")};
    }

    void usageErrors()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("once is enough");
        QFETCH(QStringList, args);
        QProcess process;
        process.start(StatsProcess::binary(), args);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().startsWith("tavrin-stats: "));
    }

private:
    std::unique_ptr<PostgresCluster> m_postgres;
    std::unique_ptr<QTemporaryDir> m_data;
    QString m_database;
    int m_databases = 0;
};

QTEST_GUILESS_MAIN(TestStatsServer)
#include "tst_statsserver.moc"
