#pragma once

#include "databaseurl.h"
#include "pingcontract.h"

#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

/// A failure of the database, in words for the log (never a password).
struct StoreError {
    QString message;
};

/**
 * The statistics tables. One row per UTC day, installation, platform and version: a
 * replayed ping adds its uses to its row but never a second installation to the day.
 *
 * Pings are written by one thread of this process in group transactions, so many
 * requests share one commit; `store()` returns once its transaction has committed.
 * Every other server process on the same PostgreSQL database does the same on its own:
 * the only shared state is the database. Safe to call from any thread.
 */
class StatsStore final
{
public:
    explicit StatsStore(DatabaseUrl url);
    ~StatsStore();
    StatsStore(const StatsStore &) = delete;
    StatsStore &operator=(const StatsStore &) = delete;

    /// Connects, creates the tables when missing and starts the writer.
    std::optional<StoreError> open();

    /// Stores one ping under the UTC day `day` ("YYYY-MM-DD"); blocks until committed.
    std::optional<StoreError> store(const PingContract::Ping &ping, const QString &day);

    /// Daily active installations and uses of the last `days` UTC days (today included),
    /// per day, per version and per platform.
    std::variant<QJsonObject, StoreError> summary(int days, const QDate &today);

    const DatabaseUrl &url() const { return m_url; }

private:
    struct Pending {
        PingContract::Ping ping;
        QString day;
        std::promise<std::optional<StoreError>> done;
    };

    void writerLoop(std::promise<std::optional<StoreError>> opened);
    std::optional<StoreError> writeBatch(std::deque<Pending *> &batch);

    DatabaseUrl m_url;
    QString m_writerName;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending *> m_queue;
    bool m_stopping = false;
};
