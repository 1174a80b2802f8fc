#include "statsstore.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcStore, "tavrin.stats.store", QtInfoMsg)

namespace {

constexpr size_t maxBatch = 512;

const char *const createTable =
    "CREATE TABLE IF NOT EXISTS daily_pings ("
    " day TEXT NOT NULL,"
    " install_id TEXT NOT NULL,"
    " platform TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " pings BIGINT NOT NULL,"
    " uses BIGINT NOT NULL,"
    " PRIMARY KEY (day, install_id, platform, version))";

const char *const upsertPing =
    "INSERT INTO daily_pings (day, install_id, platform, version, pings, uses) VALUES (?, ?, ?, ?, 1, ?)"
    " ON CONFLICT (day, install_id, platform, version)"
    " DO UPDATE SET pings = daily_pings.pings + 1, uses = daily_pings.uses + excluded.uses";

StoreError sqlError(const QString &what, const QSqlError &error)
{
    return {what + QStringLiteral(": ") + error.text()};
}

QString uniqueConnectionName(const char *role)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++counter);
}

QSqlDatabase addConnection(const DatabaseUrl &url, const QString &name)
{
    if (url.kind == DatabaseUrl::Kind::Sqlite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(url.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(url.host);
    if (url.port > 0)
        db.setPort(url.port);
    db.setUserName(url.user);
    db.setPassword(url.password);
    db.setDatabaseName(url.database);
    db.setConnectOptions(url.connectOptions);
    return db;
}

std::optional<StoreError> run(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return sqlError(QStringLiteral("statement failed"), query.lastError());
    return std::nullopt;
}

/// One read connection per worker thread, opened on first use and reopened after a failure.
class ReaderConnection final
{
public:
    ~ReaderConnection()
    {
        if (m_name.isEmpty())
            return;
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    std::variant<QSqlDatabase *, StoreError> get(const DatabaseUrl &url)
    {
        if (m_name.isEmpty()) {
            m_name = uniqueConnectionName("reader");
            m_db = addConnection(url, m_name);
        }
        if (!m_db.isOpen() && !m_db.open())
            return sqlError(QStringLiteral("cannot open the database"), m_db.lastError());
        return &m_db;
    }

    void drop() { m_db.close(); }

private:
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace

StatsStore::StatsStore(DatabaseUrl url)
    : m_url(std::move(url))
    , m_writerName(uniqueConnectionName("writer"))
{
}

StatsStore::~StatsStore()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

std::optional<StoreError> StatsStore::open()
{
    if (m_url.kind == DatabaseUrl::Kind::Sqlite) {
        const QString dir = QFileInfo(m_url.path).absolutePath();
        if (!QDir().mkpath(dir))
            return StoreError{QStringLiteral("cannot create the folder %1").arg(dir)};
    }
    std::promise<std::optional<StoreError>> opened;
    std::future<std::optional<StoreError>> result = opened.get_future();
    m_writer = std::thread([this, p = std::move(opened)]() mutable { writerLoop(std::move(p)); });
    std::optional<StoreError> error = result.get();
    if (error && m_writer.joinable())
        m_writer.join();
    return error;
}

std::optional<StoreError> StatsStore::store(const PingContract::Ping &ping, const QString &day)
{
    Pending pending{ping, day, {}};
    std::future<std::optional<StoreError>> done = pending.done.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return StoreError{QStringLiteral("shutting down")};
        m_queue.push_back(&pending);
    }
    m_wake.notify_one();
    return done.get();
}

void StatsStore::writerLoop(std::promise<std::optional<StoreError>> opened)
{
    {
        QSqlDatabase db = addConnection(m_url, m_writerName);
        std::optional<StoreError> error;
        if (!db.open())
            error = sqlError(QStringLiteral("cannot open the database"), db.lastError());
        if (!error && m_url.kind == DatabaseUrl::Kind::Sqlite) {
            // Group commits keep full durability affordable: a 200 means the row is on disk.
            error = run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
            if (!error)
                error = run(db, QStringLiteral("PRAGMA synchronous=FULL"));
            if (!error)
                error = run(db, QString::fromLatin1(createTable));
        } else if (!error) {
            // Servers starting together on one database must not race to create the table.
            if (!db.transaction())
                error = sqlError(QStringLiteral("cannot begin"), db.lastError());
            if (!error)
                error = run(db, QStringLiteral("SELECT pg_advisory_xact_lock(7318150)"));
            if (!error)
                error = run(db, QString::fromLatin1(createTable));
            if (!error && !db.commit())
                error = sqlError(QStringLiteral("cannot create the tables"), db.lastError());
            if (error)
                db.rollback();
        }
        if (error) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_writerName);
            opened.set_value(error);
            return;
        }
        opened.set_value(std::nullopt);
    }

    for (;;) {
        std::deque<Pending *> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            while (!m_queue.empty() && batch.size() < maxBatch) {
                batch.push_back(m_queue.front());
                m_queue.pop_front();
            }
        }
        std::optional<StoreError> error = writeBatch(batch);
        if (error) {
            qCWarning(lcStore).noquote() << "could not store" << batch.size() << "pings:" << error->message;
            // One more try on a fresh connection: a server restart or a deadlock abort.
            QSqlDatabase::database(m_writerName, false).close();
            error = writeBatch(batch);
            if (error)
                qCWarning(lcStore).noquote() << "gave up on" << batch.size() << "pings:" << error->message;
        }
        for (Pending *p : batch)
            p->done.set_value(error);
    }

    {
        QSqlDatabase db = QSqlDatabase::database(m_writerName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_writerName);
}

std::optional<StoreError> StatsStore::writeBatch(std::deque<Pending *> &batch)
{
    QSqlDatabase db = QSqlDatabase::database(m_writerName, false);
    if (!db.isOpen() && !db.open())
        return sqlError(QStringLiteral("cannot open the database"), db.lastError());
    // One order for every writer, so two servers' transactions never wait on each other in a circle.
    std::sort(batch.begin(), batch.end(), [](const Pending *a, const Pending *b) {
        return std::tie(a->day, a->ping.id, a->ping.platform, a->ping.version)
             < std::tie(b->day, b->ping.id, b->ping.platform, b->ping.version);
    });
    if (!db.transaction())
        return sqlError(QStringLiteral("cannot begin"), db.lastError());
    {
        QSqlQuery query(db);
        if (!query.prepare(QString::fromLatin1(upsertPing))) {
            StoreError error = sqlError(QStringLiteral("cannot prepare"), query.lastError());
            query = QSqlQuery();
            db.rollback();
            return error;
        }
        for (const Pending *p : batch) {
            query.bindValue(0, p->day);
            query.bindValue(1, p->ping.id);
            query.bindValue(2, p->ping.platform);
            query.bindValue(3, p->ping.version);
            query.bindValue(4, p->ping.uses);
            if (!query.exec()) {
                StoreError error = sqlError(QStringLiteral("insert failed"), query.lastError());
                query = QSqlQuery();
                db.rollback();
                return error;
            }
        }
    }
    if (!db.commit()) {
        StoreError error = sqlError(QStringLiteral("commit failed"), db.lastError());
        db.rollback();
        return error;
    }
    return std::nullopt;
}

std::variant<QJsonObject, StoreError> StatsStore::summary(int days, const QDate &today)
{
    thread_local ReaderConnection reader;
    auto connection = reader.get(m_url);
    if (auto *error = std::get_if<StoreError>(&connection))
        return *error;
    QSqlDatabase &db = *std::get<QSqlDatabase *>(connection);

    const QDate from = today.addDays(-(days - 1));
    const QString fromText = from.toString(Qt::ISODate);

    QJsonArray daily, versions, platforms;
    struct Grouping {
        const char *column; // a fixed name, never input
        QJsonArray *out;
        const char *key;
    };
    // Every day of the range, the empty ones included, so charts show gaps as zeros.
    QHash<QString, QJsonObject> byDay;
    for (QDate d = from; d <= today; d = d.addDays(1))
        byDay.insert(d.toString(Qt::ISODate),
                     QJsonObject{{QStringLiteral("day"), d.toString(Qt::ISODate)},
                                 {QStringLiteral("installations"), 0},
                                 {QStringLiteral("uses"), 0}});
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral(
                "SELECT day, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT) FROM daily_pings"
                " WHERE day >= ? AND day <= ? GROUP BY day"))) {
            reader.drop();
            return sqlError(QStringLiteral("cannot prepare"), query.lastError());
        }
        query.bindValue(0, fromText);
        query.bindValue(1, today.toString(Qt::ISODate));
        if (!query.exec()) {
            StoreError error = sqlError(QStringLiteral("summary failed"), query.lastError());
            query = QSqlQuery();
            reader.drop();
            return error;
        }
        while (query.next()) {
            const QString day = query.value(0).toString();
            if (!byDay.contains(day))
                continue;
            QJsonObject &row = byDay[day];
            row.insert(QStringLiteral("installations"), query.value(1).toLongLong());
            row.insert(QStringLiteral("uses"), query.value(2).toLongLong());
        }
    }
    for (QDate d = from; d <= today; d = d.addDays(1))
        daily.append(byDay.value(d.toString(Qt::ISODate)));

    for (const Grouping &g : {Grouping{"version", &versions, "version"}, Grouping{"platform", &platforms, "platform"}}) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        const QString sql = QStringLiteral(
                                "SELECT day, %1, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT) FROM daily_pings"
                                " WHERE day >= ? AND day <= ? GROUP BY day, %1 ORDER BY day, %1")
                                .arg(QLatin1String(g.column));
        if (!query.prepare(sql)) {
            reader.drop();
            return sqlError(QStringLiteral("cannot prepare"), query.lastError());
        }
        query.bindValue(0, fromText);
        query.bindValue(1, today.toString(Qt::ISODate));
        if (!query.exec()) {
            StoreError error = sqlError(QStringLiteral("summary failed"), query.lastError());
            query = QSqlQuery();
            reader.drop();
            return error;
        }
        while (query.next()) {
            g.out->append(QJsonObject{{QStringLiteral("day"), query.value(0).toString()},
                                      {QLatin1String(g.key), query.value(1).toString()},
                                      {QStringLiteral("installations"), query.value(2).toLongLong()},
                                      {QStringLiteral("uses"), query.value(3).toLongLong()}});
        }
    }

    return QJsonObject{{QStringLiteral("days"), days},
                       {QStringLiteral("from"), fromText},
                       {QStringLiteral("to"), today.toString(Qt::ISODate)},
                       {QStringLiteral("daily"), daily},
                       {QStringLiteral("versions"), versions},
                       {QStringLiteral("platforms"), platforms}};
}
