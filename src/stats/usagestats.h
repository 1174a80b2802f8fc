#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>

/**
 * The use counter and the daily anonymous ping. Main thread only; the counter lives in
 * the settings store ("pendingUses"), so it survives restarts and offline spells.
 */
namespace UsageStats {

/// Counts one successful answer of the AI service, unless the user switched statistics off.
void recordUse();

/// The statistics server's base address (a build setting) with "/api/ping".
QUrl endpoint();

/// How long a ping waits for its answer.
inline constexpr std::chrono::milliseconds kAnswerTimeout{10000};

/// Sends the count to the statistics server; one per process, owned by the application
/// shell. A ping in flight when it goes ends without touching the counter.
class Pinger final : public QObject
{
    Q_OBJECT
public:
    explicit Pinger(QUrl endpoint = UsageStats::endpoint(), std::chrono::milliseconds timeout = kAnswerTimeout,
                    QObject *parent = nullptr);

    /// Sends the count when the last acknowledged ping is more than 20 hours old. Returns
    /// at once; the answer is handled on the main thread. Silent: a failed ping changes
    /// nothing, so the next call retries.
    void pingIfDue();

    /// True while a ping is in flight.
    bool sending() const { return m_sending; }

    QUrl endpoint() const { return m_endpoint; }

private:
    QCoro::Task<void> send(qint64 uses);

    QUrl m_endpoint;
    std::chrono::milliseconds m_timeout;
    bool m_sending = false;
};

} // namespace UsageStats
