#pragma once

#include "databaseurl.h"
#include "pingcontract.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

/// A failure of the database, in words for the log (never a password).
struct StoreError {
    QString message;
};

/**
 * The statistics: one row per accepted ping, stamped with its UTC day. The figures count
 * distinct installations per day, so a replayed ping adds its uses but never a second
 * installation to the day.
 *
 * Pings are written by writer threads of this process in group transactions, so many
 * requests share one commit; a ping's completion runs once its transaction has ended.
 * Every other server process on the same PostgreSQL database does the same on its own:
 * the only shared state is the database. Safe to call from any thread.
 */
class StatsStore final
{
public:
    /// What a 200 promises.
    enum class Durability {
        /// Flushed to disk before the answer.
        Flush,
        /// Committed: survives a crash of this program. SQLite: WAL without a flush per
        /// commit (an OS crash or power cut may undo the last moments, never corrupt);
        /// PostgreSQL: asynchronous commit (a database crash may lose well under a second).
        Commit,
    };

    StatsStore(DatabaseUrl url, Durability durability);
    ~StatsStore();
    StatsStore(const StatsStore &) = delete;
    StatsStore &operator=(const StatsStore &) = delete;

    /// Connects, creates the tables when missing and starts the writer.
    std::optional<StoreError> open();

    /// Runs once the ping's transaction committed (no error) or failed, on the writer's
    /// thread. It must not block: the pings after it wait.
    using Completion = std::function<void(const std::optional<StoreError> &)>;

    /// Stores one ping under the UTC day `day` ("YYYY-MM-DD") and returns at once; `done`
    /// runs when it is committed. An error returned here means the ping was not taken and
    /// `done` never runs.
    std::optional<StoreError> storeAsync(const PingContract::Ping &ping, const QString &day, Completion done);

    /// Takes no more pings, writes those already taken (running their completions) and
    /// stops the writers. The destructor does it too.
    void close();

    /// Daily active installations and uses of the last `days` UTC days (today included),
    /// per day, per version and per platform.
    std::variant<QJsonObject, StoreError> summary(int days, const QDate &today);

    const DatabaseUrl &url() const { return m_url; }

private:
    /// The pings of one transaction and what runs when it ends. Batches are kept and
    /// reused, so a ping costs no allocation of its own here but its completion's.
    struct Batch {
        /// The pings as the JSON array the insert takes, each [day, id, platform, version, uses],
        /// without the closing bracket.
        std::string rows;
        std::vector<Completion> completions;
        std::optional<StoreError> error;
    };

    /// One writer per database connection: takes the open batch, writes it in one
    /// transaction and runs its completions.
    void writerLoop(int index, std::promise<std::optional<StoreError>> opened);
    /// SQLite: copies the log into the database file beside the writer, so that the writer's
    /// own checkpoints find little left to copy and hold up few commits.
    void checkpointLoop();
    std::optional<StoreError> prepareConnection(QSqlDatabase &db, bool createTables);
    std::optional<StoreError> prepareWriter(QSqlDatabase &db, bool createTables);
    /// `query` is the writer's prepared insert, kept from batch to batch.
    std::optional<StoreError> writeBatch(QSqlDatabase &db, QSqlQuery &query, const QString &rows);
    Batch *freeBatch(); ///< with m_mutex held
    void release(Batch *batch);

    DatabaseUrl m_url;
    Durability m_durability;
    std::vector<std::thread> m_writers;
    std::thread m_checkpointer;
    std::condition_variable m_checkpointWake;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_idleWriters = 0;
    Batch *m_open = nullptr; ///< collecting pings until a writer takes it
    std::atomic<bool> m_hasOpen{false}; ///< m_open is set: what a writer looks at before it sleeps
    std::vector<std::unique_ptr<Batch>> m_batches; ///< every batch ever made
    std::vector<Batch *> m_free;
    bool m_stopping = false;
};
