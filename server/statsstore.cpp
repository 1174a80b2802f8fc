#include "statsstore.h"

#include "usablecores.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sched.h>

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
// The figures of days that take no more pings, counted once: dimension "all" (value "*"),
// "version" or "platform".
const char *const createFigures =
    "CREATE TABLE IF NOT EXISTS daily_figures ("
    " day TEXT NOT NULL,"
    " dimension TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " installations BIGINT NOT NULL,"
    " uses BIGINT NOT NULL,"
    " PRIMARY KEY (day, dimension, value))";

// A whole batch as one JSON array bound to one parameter: one statement, one transaction.
const char *const insertPingsSqlite =
    "INSERT INTO pings (day, install_id, platform, version, uses)"
    " SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'),"
    " json_extract(value, '$[3]'), json_extract(value, '$[4]') FROM json_each(?)";
// jsonb: each element is parsed once, where json would parse it again for every ->>.
const char *const insertPingsPostgres =
    "INSERT INTO pings (day, install_id, platform, version, uses)"
    " SELECT e->>0, e->>1, e->>2, e->>3, CAST(e->>4 AS BIGINT) FROM jsonb_array_elements(CAST(? AS jsonb)) AS e";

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

/// Under load the next ping is mostly a few microseconds away, and waking a sleeping thread
/// costs far more on a virtual machine. So the writer looks for more for a moment before it
/// sleeps, giving its core to any thread with work meanwhile: that way it pays on two cores
/// as well.
void spinWhileFalse(const std::atomic<bool> &flag, std::chrono::microseconds budget)
{
    if (budget.count() <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + budget;
    while (!flag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
        sched_yield();
}

/// Creates the folders of `path` that are missing, readable by their owner only.
bool makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivatePath(parent))
        return false;
    return ::mkdir(QFile::encodeName(clean).constData(), 0700) == 0 || errno == EEXIST;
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
    close();
}

void StatsStore::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_checkpointWake.notify_all();
    for (std::thread &writer : m_writers)
        writer.join();
    m_writers.clear();
    if (m_checkpointer.joinable())
        m_checkpointer.join();
}

std::optional<StoreError> StatsStore::open()
{
    if (m_url.kind == DatabaseUrl::Kind::Sqlite) {
        const QString dir = QFileInfo(m_url.path).absolutePath();
        if (!makePrivatePath(dir))
            return StoreError{QStringLiteral("cannot create the folder %1").arg(dir)};
        // The file holds installation ids: only its owner reads it. SQLite gives its log and
        // shared-memory files the database file's mode, so they follow.
        const QByteArray file = QFile::encodeName(m_url.path);
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            return StoreError{QStringLiteral("cannot create %1: %2").arg(m_url.path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    // One writer per database connection. SQLite takes one writer at a time anyway. A
    // PostgreSQL commit is mostly the round trip to the database's process, so several
    // writers wait for theirs at once; more than a few crowd out the database's own
    // processes, and on small machines two do best (bench_stats shows it).
    const int writers = m_url.kind == DatabaseUrl::Kind::Sqlite ? 1 : usableCores() >= 4 ? 4 : 2;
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
    if (m_url.kind == DatabaseUrl::Kind::Sqlite)
        m_checkpointer = std::thread([this] { checkpointLoop(); });
    return std::nullopt;
}

void StatsStore::checkpointLoop()
{
    pthread_setname_np(pthread_self(), "stats-checkpoint");
    const QString name = uniqueConnectionName("checkpoint");
    {
        QSqlDatabase db = addConnection(m_url, name);
        bool warned = false;
        std::unique_lock lock(m_mutex);
        while (!m_checkpointWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; })) {
            lock.unlock();
            // Passive: it never waits for the writer nor holds it up. Copying pages and
            // flushing the file are the slow part; the writer's checkpoint after it only
            // has the newest pages left and keeps the log from growing.
            std::optional<StoreError> error;
            if (!db.isOpen())
                error = prepareConnection(db, false);
            if (!error)
                error = run(db, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            if (error) {
                if (!warned)
                    qCWarning(lcStore).noquote() << "checkpoint failed:" << error->message;
                warned = true;
                db.close();
            } else {
                warned = false;
            }
            lock.lock();
        }
        lock.unlock();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

StatsStore::Batch *StatsStore::freeBatch()
{
    if (m_free.empty()) {
        m_batches.push_back(std::make_unique<Batch>());
        m_batches.back()->rows.reserve(128 * 80);
        return m_batches.back().get();
    }
    Batch *batch = m_free.back();
    m_free.pop_back();
    return batch;
}

void StatsStore::release(Batch *batch)
{
    batch->rows.clear();
    batch->completions.clear();
    batch->error.reset();
    std::lock_guard lock(m_mutex);
    m_free.push_back(batch);
}

std::optional<StoreError> StatsStore::storeAsync(const PingContract::Ping &ping, const QString &day, Completion done)
{
    // The row is JSON text made by hand, so nothing that would need escaping may pass: the
    // contract allows none, and one bad row would fail its whole batch.
    char row[160];
    size_t length = 0;
    bool plain = true;
    const auto put = [&](QLatin1String text) {
        std::memcpy(row + length, text.data(), size_t(text.size()));
        length += size_t(text.size());
    };
    const auto putText = [&](const QString &text) {
        for (QChar c : text) {
            const char16_t u = c.unicode();
            plain = plain && u >= 0x20 && u < 0x7f && u != '"' && u != '\\';
            row[length++] = char(u);
        }
    };
    const auto &[id, platform, version, uses] = ping;
    if (day.size() + id.size() + platform.size() + version.size() + 40 > qsizetype(sizeof(row)))
        return StoreError{QStringLiteral("ping too long to store")};
    put(QLatin1String("[\""));
    putText(day);
    put(QLatin1String("\",\""));
    putText(id);
    put(QLatin1String("\",\""));
    putText(platform);
    put(QLatin1String("\",\""));
    putText(version);
    put(QLatin1String("\","));
    length += size_t(std::snprintf(row + length, sizeof(row) - length, "%lld]", static_cast<long long>(uses)));
    if (!plain)
        return StoreError{QStringLiteral("ping with characters the contract does not allow")};

    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_writers.empty())
            return StoreError{QStringLiteral("not accepting pings")};
        if (!m_open) {
            m_open = freeBatch();
            m_hasOpen.store(true, std::memory_order_relaxed);
        }
        m_open->rows += m_open->completions.empty() ? '[' : ',';
        m_open->rows.append(row, length);
        m_open->completions.push_back(std::move(done));
        // A busy writer comes back for the batch by itself; only an idle one needs a call.
        wake = m_idleWriters > 0;
    }
    if (wake)
        m_wake.notify_one();
    return std::nullopt;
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
        if (auto error = run(db, QString::fromLatin1(createFigures)))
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
    if (!error)
        error = run(db, QString::fromLatin1(createFigures));
    if (!error && !db.commit())
        error = sqlError(QStringLiteral("cannot create the tables"), db.lastError());
    if (error)
        db.rollback();
    return error;
}

std::optional<StoreError> StatsStore::prepareWriter(QSqlDatabase &db, bool createTables)
{
    if (auto error = prepareConnection(db, createTables))
        return error;
    if (m_url.kind != DatabaseUrl::Kind::Sqlite)
        return std::nullopt;
    // The checkpoint thread copies the log as it goes; the writer's own checkpoint, which
    // holds up the commit it follows (a flush of the database file), is only the bound on
    // the log's size (about 40 MB) that restarts it.
    return run(db, QStringLiteral("PRAGMA wal_autocheckpoint=10000"));
}

void StatsStore::writerLoop(int index, std::promise<std::optional<StoreError>> opened)
{
    pthread_setname_np(pthread_self(), "stats-writer");
    const QString name = uniqueConnectionName("writer");
    {
        QSqlDatabase db = addConnection(m_url, name);
        if (std::optional<StoreError> error = prepareWriter(db, index == 0)) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            opened.set_value(error);
            return;
        }
        opened.set_value(std::nullopt);

        QSqlQuery statement;
        // Longer than clients take to send their next pings once answered.
        const auto spin = std::chrono::microseconds(200);
        for (;;) {
            Batch *taken = nullptr;
            spinWhileFalse(m_hasOpen, spin);
            {
                std::unique_lock lock(m_mutex);
                ++m_idleWriters;
                m_wake.wait(lock, [this] { return m_stopping || m_open; });
                --m_idleWriters;
                if (!m_open)
                    break;
                taken = std::exchange(m_open, nullptr);
                m_hasOpen.store(false, std::memory_order_relaxed);
            }
            taken->rows += ']';
            const QString rows = QString::fromLatin1(taken->rows.data(), qsizetype(taken->rows.size()));
            const qsizetype count = qsizetype(taken->completions.size());
            std::optional<StoreError> error = writeBatch(db, statement, rows);
            if (error) {
                qCWarning(lcStore).noquote() << "could not store" << count << "pings:" << error->message;
                // One more try on a fresh connection: a database restart, a deadlock abort.
                statement = QSqlQuery();
                db.close();
                error = prepareWriter(db, false);
                if (!error)
                    error = writeBatch(db, statement, rows);
                if (error)
                    qCWarning(lcStore).noquote() << "gave up on" << count << "pings:" << error->message;
            }
            // The outcomes go straight to the connections' threads; each completion only
            // hands its outcome on.
            for (Completion &done : taken->completions)
                done(error);
            release(taken);
        }
        statement = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

std::optional<StoreError> StatsStore::writeBatch(QSqlDatabase &db, QSqlQuery &query, const QString &rows)
{
    // One statement is one transaction: a single round trip per batch.
    if (query.lastQuery().isEmpty()) {
        query = QSqlQuery(db);
        const char *sql = m_url.kind == DatabaseUrl::Kind::Postgres ? insertPingsPostgres : insertPingsSqlite;
        if (!query.prepare(QString::fromLatin1(sql))) {
            StoreError error = sqlError(QStringLiteral("cannot prepare"), query.lastError());
            query = QSqlQuery();
            return error;
        }
    }
    query.bindValue(0, rows);
    if (!query.exec()) {
        StoreError error = sqlError(QStringLiteral("insert failed"), query.lastError());
        query = QSqlQuery();
        return error;
    }
    query.finish();
    return std::nullopt;
}

namespace {

struct Figure {
    QString day;
    QString value; ///< the version or platform; "*" for the day's total
    qint64 installations = 0;
    qint64 uses = 0;
};

struct Figures {
    QList<Figure> all, versions, platforms;
};

/// Runs a prepared SELECT of (day, value, installations, uses) over [from, to].
std::optional<StoreError> select(QSqlDatabase &db, const QString &sql, const QString &from, const QString &to,
                                 QList<Figure> &out)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return sqlError(QStringLiteral("cannot prepare"), query.lastError());
    query.bindValue(0, from);
    query.bindValue(1, to);
    if (!query.exec())
        return sqlError(QStringLiteral("summary failed"), query.lastError());
    while (query.next())
        out.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                    query.value(3).toLongLong()});
    return std::nullopt;
}

/// Counted from the pings themselves: distinct installations and summed uses per day.
std::optional<StoreError> countPings(QSqlDatabase &db, const QString &from, const QString &to, Figures &out)
{
    if (auto error = select(db, QStringLiteral("SELECT day, '*', COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT)"
                                               " FROM pings WHERE day >= ? AND day <= ? GROUP BY day"),
                            from, to, out.all))
        return error;
    if (auto error = select(db, QStringLiteral("SELECT day, version, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT)"
                                               " FROM pings WHERE day >= ? AND day <= ? GROUP BY day, version"),
                            from, to, out.versions))
        return error;
    return select(db, QStringLiteral("SELECT day, platform, COUNT(DISTINCT install_id), CAST(SUM(uses) AS BIGINT)"
                                     " FROM pings WHERE day >= ? AND day <= ? GROUP BY day, platform"),
                  from, to, out.platforms);
}

/// Keeps the figures of one settled day. Servers doing the same day at once store the same
/// rows; the day's total row goes last and marks the day as done.
std::optional<StoreError> settleDay(QSqlDatabase &db, const QString &day)
{
    Figures figures;
    if (auto error = countPings(db, day, day, figures))
        return error;
    if (figures.all.isEmpty())
        figures.all.append({day, QStringLiteral("*"), 0, 0});
    if (!db.transaction())
        return sqlError(QStringLiteral("cannot begin"), db.lastError());
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO daily_figures (day, dimension, value, installations, uses)"
                                       " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"))) {
        StoreError error = sqlError(QStringLiteral("cannot prepare"), insert.lastError());
        insert = QSqlQuery();
        db.rollback();
        return error;
    }
    for (const auto &[dimension, rows] : {std::pair{"version", &figures.versions}, std::pair{"platform", &figures.platforms},
                                          std::pair{"all", &figures.all}}) {
        for (const Figure &f : *rows) {
            insert.bindValue(0, f.day);
            insert.bindValue(1, QString::fromLatin1(dimension));
            insert.bindValue(2, f.value);
            insert.bindValue(3, f.installations);
            insert.bindValue(4, f.uses);
            if (!insert.exec()) {
                StoreError error = sqlError(QStringLiteral("cannot keep the figures"), insert.lastError());
                insert = QSqlQuery();
                db.rollback();
                return error;
            }
        }
    }
    insert = QSqlQuery();
    if (!db.commit()) {
        StoreError error = sqlError(QStringLiteral("cannot keep the figures"), db.lastError());
        db.rollback();
        return error;
    }
    return std::nullopt;
}

/// The kept figures of [from, to], settling the days that have none yet.
std::optional<StoreError> settledFigures(QSqlDatabase &db, const QDate &from, const QDate &to, Figures &out)
{
    const QString fromText = from.toString(Qt::ISODate);
    const QString toText = to.toString(Qt::ISODate);
    QList<Figure> done;
    if (auto error = select(db, QStringLiteral("SELECT day, value, installations, uses FROM daily_figures"
                                               " WHERE dimension = 'all' AND day >= ? AND day <= ?"),
                            fromText, toText, done))
        return error;
    QSet<QString> settled;
    for (const Figure &f : done)
        settled.insert(f.day);
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        if (!settled.contains(d.toString(Qt::ISODate))) {
            if (auto error = settleDay(db, d.toString(Qt::ISODate)))
                return error;
        }
    }
    for (const auto &[dimension, rows] : {std::pair{"all", &out.all}, std::pair{"version", &out.versions},
                                          std::pair{"platform", &out.platforms}}) {
        if (auto error = select(db, QStringLiteral("SELECT day, value, installations, uses FROM daily_figures"
                                                   " WHERE dimension = '%1' AND day >= ? AND day <= ?")
                                        .arg(QLatin1String(dimension)),
                                fromText, toText, *rows))
            return error;
    }
    return std::nullopt;
}

} // namespace

std::variant<QJsonObject, StoreError> StatsStore::summary(int days, const QDate &today)
{
    // One store per process, so one read connection per worker thread serves it.
    thread_local ReaderConnection reader;
    auto connection = reader.get(m_url);
    if (auto *error = std::get_if<StoreError>(&connection))
        return *error;
    QSqlDatabase &db = *std::get<QSqlDatabase *>(connection);

    const QDate from = today.addDays(-(days - 1));
    // A day two days past takes no more pings (each is stamped on arrival), so its
    // figures are counted once and kept; the last two days are counted afresh.
    const QDate lastSettled = today.addDays(-2);
    Figures figures;
    std::optional<StoreError> error;
    if (from <= lastSettled)
        error = settledFigures(db, from, lastSettled, figures);
    if (!error) {
        const QDate liveFrom = std::max(from, lastSettled.addDays(1));
        error = countPings(db, liveFrom.toString(Qt::ISODate), today.toString(Qt::ISODate), figures);
    }
    if (error) {
        reader.drop();
        return *error;
    }

    // Every day of the range, the empty ones included, so charts show gaps as zeros.
    QHash<QString, std::pair<qint64, qint64>> byDay;
    for (const Figure &f : figures.all)
        byDay.insert(f.day, {f.installations, f.uses});
    QJsonArray daily;
    for (QDate d = from; d <= today; d = d.addDays(1)) {
        const auto [installations, uses] = byDay.value(d.toString(Qt::ISODate));
        daily.append(QJsonObject{{QStringLiteral("day"), d.toString(Qt::ISODate)},
                                 {QStringLiteral("installations"), installations},
                                 {QStringLiteral("uses"), uses}});
    }
    const auto grouped = [](QList<Figure> rows, const QString &key) {
        std::sort(rows.begin(), rows.end(), [](const Figure &a, const Figure &b) {
            return std::tie(a.day, a.value) < std::tie(b.day, b.value);
        });
        QJsonArray out;
        for (const Figure &f : rows)
            out.append(QJsonObject{{QStringLiteral("day"), f.day},
                                   {key, f.value},
                                   {QStringLiteral("installations"), f.installations},
                                   {QStringLiteral("uses"), f.uses}});
        return out;
    };

    return QJsonObject{{QStringLiteral("days"), days},
                       {QStringLiteral("from"), from.toString(Qt::ISODate)},
                       {QStringLiteral("to"), today.toString(Qt::ISODate)},
                       {QStringLiteral("daily"), daily},
                       {QStringLiteral("versions"), grouped(figures.versions, QStringLiteral("version"))},
                       {QStringLiteral("platforms"), grouped(figures.platforms, QStringLiteral("platform"))}};
}
