#include "statsstore.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

Q_LOGGING_CATEGORY(lcStore, "tavrin.stats.store", QtInfoMsg)

namespace {

// One row per ping, appended: no unique key, so a write touches the table's last pages only,
// not a random page of a large index per installation. Replays add rows, and the figures
// count distinct installations per day, so they cannot inflate the daily actives.
const char *const createTable =
    "CREATE TABLE IF NOT EXISTS pings ("
    " day TEXT NOT NULL,"
    " install_id TEXT NOT NULL,"
    " platform TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " uses BIGINT NOT NULL)";
// Days only grow, so this index is appended to as well.
const char *const createIndex = "CREATE INDEX IF NOT EXISTS pings_day ON pings (day)";

// A whole batch as one JSON array bound to one parameter: one statement, one transaction.
const char *const insertPingsSqlite =
    "INSERT INTO pings (day, install_id, platform, version, uses)"
    " SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'),"
    " json_extract(value, '$[3]'), json_extract(value, '$[4]') FROM json_each(?)";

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

StatsStore::StatsStore(DatabaseUrl url, Durability durability)
    : m_url(std::move(url))
    , m_durability(durability)
{
}

StatsStore::~StatsStore()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &writer : m_writers)
        writer.join();
}

std::optional<StoreError> StatsStore::open()
{
    if (m_url.kind == DatabaseUrl::Kind::Sqlite) {
        const QString dir = QFileInfo(m_url.path).absolutePath();
        if (!QDir().mkpath(dir))
            return StoreError{QStringLiteral("cannot create the folder %1").arg(dir)};
    }
    // SQLite takes one writer at a time anyway; PostgreSQL commits several batches at once.
    const int writers = m_url.kind == DatabaseUrl::Kind::Sqlite ? 1 : 8;
    for (int i = 0; i < writers; ++i) {
        std::promise<std::optional<StoreError>> opened;
        std::future<std::optional<StoreError>> result = opened.get_future();
        m_writers.emplace_back([this, i, p = std::move(opened)]() mutable { writerLoop(i, std::move(p)); });
        if (std::optional<StoreError> error = result.get()) {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_wake.notify_all();
            for (std::thread &writer : m_writers)
                writer.join();
            m_writers.clear();
            return error;
        }
    }
    return std::nullopt;
}

std::optional<StoreError> StatsStore::store(const PingContract::Ping &ping, const QString &day)
{
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_writers.empty())
            return StoreError{QStringLiteral("not accepting pings")};
        if (!m_open)
            m_open = std::make_shared<Batch>();
        m_open->pings.push_back({ping, day});
        batch = m_open;
    }
    m_wake.notify_one();
    batch->done.wait(0, std::memory_order_acquire);
    // Waking fifty threads costs the waker fifty wake-ups; each woken waiter wakes two
    // more instead, so the writer is back at work after one.
    batch->done.notify_one();
    batch->done.notify_one();
    return batch->error;
}

std::optional<StoreError> StatsStore::prepareConnection(QSqlDatabase &db, bool createTables)
{
    if (!db.isOpen() && !db.open())
        return sqlError(QStringLiteral("cannot open the database"), db.lastError());
    const bool flush = m_durability == Durability::Flush;
    if (m_url.kind == DatabaseUrl::Kind::Sqlite) {
        if (auto error = run(db, QStringLiteral("PRAGMA journal_mode=WAL")))
            return error;
        if (auto error = run(db, flush ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL")))
            return error;
        if (auto error = run(db, QStringLiteral("PRAGMA cache_size=-65536")))
            return error;
        if (!createTables)
            return std::nullopt;
        if (auto error = run(db, QString::fromLatin1(createTable)))
            return error;
        return run(db, QString::fromLatin1(createIndex));
    }
    if (auto error = run(db, flush ? QStringLiteral("SET synchronous_commit = on") : QStringLiteral("SET synchronous_commit = off")))
        return error;
    if (!createTables)
        return std::nullopt;
    // Servers starting together on one database must not race to create the table.
    if (!db.transaction())
        return sqlError(QStringLiteral("cannot begin"), db.lastError());
    std::optional<StoreError> error = run(db, QStringLiteral("SELECT pg_advisory_xact_lock(7318150)"));
    if (!error)
        error = run(db, QString::fromLatin1(createTable));
    if (!error)
        error = run(db, QString::fromLatin1(createIndex));
    if (!error && !db.commit())
        error = sqlError(QStringLiteral("cannot create the tables"), db.lastError());
    if (error)
        db.rollback();
    return error;
}

void StatsStore::writerLoop(int index, std::promise<std::optional<StoreError>> opened)
{
    const QString name = uniqueConnectionName("writer");
    {
        QSqlDatabase db = addConnection(m_url, name);
        if (std::optional<StoreError> error = prepareConnection(db, index == 0)) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            opened.set_value(error);
            return;
        }
        opened.set_value(std::nullopt);

        QSqlQuery query(db);
        for (;;) {
            std::shared_ptr<Batch> taken;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || m_open; });
                if (!m_open)
                    break;
                taken = std::move(m_open);
                m_open.reset();
            }
            const std::vector<Pending> &batch = taken->pings;
            std::optional<StoreError> error = writeBatch(db, query, batch);
            if (error) {
                qCWarning(lcStore).noquote() << "could not store" << batch.size() << "pings:" << error->message;
                // One more try on a fresh connection: a database restart, a deadlock abort.
                query = QSqlQuery();
                db.close();
                error = prepareConnection(db, false);
                query = QSqlQuery(db);
                if (!error)
                    error = writeBatch(db, query, batch);
                if (error)
                    qCWarning(lcStore).noquote() << "gave up on" << batch.size() << "pings:" << error->message;
            }
            taken->error = error;
            taken->done.store(1, std::memory_order_release);
            taken->done.notify_one();
        }
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

namespace {

/// PostgreSQL array text of checked values (digits, letters, '.', '+', '~', '-' only).
template<typename Field>
QString arrayText(const std::vector<StatsStore::Pending> &batch, Field field)
{
    QString out = QStringLiteral("{");
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QLatin1Char('"') + field(batch[i]) + QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

const char *const insertPings =
    "INSERT INTO pings (day, install_id, platform, version, uses)"
    " SELECT * FROM unnest(CAST(? AS text[]), CAST(? AS text[]), CAST(? AS text[]), CAST(? AS text[]),"
    " CAST(? AS bigint[]))";

} // namespace

std::optional<StoreError> StatsStore::writeBatch(QSqlDatabase &db, QSqlQuery &query, const std::vector<Pending> &batch)
{
    const auto failed = [&](const char *what) {
        StoreError error = sqlError(QLatin1String(what), query.lastError());
        query = QSqlQuery(db);
        return error;
    };
    const bool prepared = !query.lastQuery().isEmpty();
    if (m_url.kind == DatabaseUrl::Kind::Postgres) {
        // One statement is one transaction: a single round trip per batch.
        if (!prepared && !query.prepare(QString::fromLatin1(insertPings)))
            return failed("cannot prepare");
        query.bindValue(0, arrayText(batch, [](const Pending &p) { return p.day; }));
        query.bindValue(1, arrayText(batch, [](const Pending &p) { return p.ping.id; }));
        query.bindValue(2, arrayText(batch, [](const Pending &p) { return p.ping.platform; }));
        query.bindValue(3, arrayText(batch, [](const Pending &p) { return p.ping.version; }));
        query.bindValue(4, arrayText(batch, [](const Pending &p) { return QString::number(p.ping.uses); }));
        if (!query.exec())
            return failed("insert failed");
        return std::nullopt;
    }

    if (!prepared && !query.prepare(QString::fromLatin1(insertPingsSqlite)))
        return failed("cannot prepare");
    QJsonArray rows;
    for (const Pending &p : batch)
        rows.append(QJsonArray{p.day, p.ping.id, p.ping.platform, p.ping.version, p.ping.uses});
    query.bindValue(0, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)));
    if (!query.exec())
        return failed("insert failed");
    query.finish();
    return std::nullopt;
}

std::variant<QJsonObject, StoreError> StatsStore::summary(int days, const QDate &today)
{
    // One store per process, so one read connection per worker thread serves it.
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
                "SELECT day, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT) FROM pings"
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
                                "SELECT day, %1, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT) FROM pings"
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
