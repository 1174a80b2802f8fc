#pragma once

#include "secretstore.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace QKeychain {
class Job;
}

/**
 * Whether the keyring is waiting on the user: a window of its own (KWallet's wizard for
 * the first wallet, an unlock prompt) asks something, and the request that raised it
 * waits for the answer. One per process, main thread.
 */
class KeyringWait final : public QObject
{
    Q_OBJECT

public:
    static KeyringWait &instance();

    bool waiting() const { return m_depth > 0; }
    /// What the keyring asks, in English (for the command line); empty when not waiting.
    QString what() const { return waiting() ? m_what : QString(); }

    /// Marks one wait for as long as it lives.
    class Scope
    {
    public:
        explicit Scope(QString what);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

Q_SIGNALS:
    /// The keyring began or stopped waiting on the user, or now asks something else.
    void changed();

private:
    KeyringWait() = default;
    int m_depth = 0;
    QString m_what;
};

/**
 * The system keyring through QtKeychain (Secret Service or KWallet, whichever the
 * session runs), one secret per account under `service`. Never falls back to a file.
 *
 * Requests run one at a time, in order (QtKeychain runs its jobs so anyway). Before one
 * runs, a wallet that is not open (KWallet), or the locked items of the account or the
 * locked collection an item goes into (Secret Service), are opened first: the keyring then shows its own window, and the request waits
 * for the user's answer, as long as the keyring keeps answering on the bus; a dismissed
 * window is a refusal, which also answers the requests of the next few seconds that
 * would ask again (one action of the user raises one window). A request that takes longer than `timeout` for
 * any other reason waits on while the keyring answers a ping (it may be asking in a
 * window of its own), and gives up once it does not.
 *
 * QtKeychain's backends keep raw pointers to a job until the keyring answers, so a job
 * given up on is left to finish (or to live on, if the keyring never answers). While
 * such a job is pending, later requests answer `Unavailable` at once instead of queueing
 * behind it.
 */
class KeyringSecretStore final : public SecretStore
{
public:
    KeyringSecretStore(QString service, std::chrono::milliseconds timeout);

    QCoro::Task<SecretStatus> lookup(QString account) override;
    QCoro::Task<SecretStatus> add(QString account, QString secret) override;
    QCoro::Task<SecretStatus> remove(QString account) override;

    /// Why no keyring can be asked (no session bus, no keyring service on it); absent
    /// when one can.
    static std::optional<QString> unreachableReason();

    /// Whether QtKeychain talks to KWallet in this session (it prefers KWallet on Plasma 5).
    static bool usesKWallet();

    /// Whether the Secret Service holds an item of `account` in an unlocked collection,
    /// asked by the item's attributes: no secret crosses the bus, and QtKeychain's client
    /// library (with its threads and second bus connection) is not loaded for it. True when
    /// it does, false when it holds none; absent where only a lookup can say (KWallet, an
    /// item that is locked, no service answering).
    QCoro::Task<std::optional<bool>> holds(QString account);

private:
    /// Opens the wallet, or unlocks the items or the collection, that a request on
    /// `account` needs; the status of a failure.
    QCoro::Task<std::optional<SecretStatus>> prepare(QString account, bool adding);
    QCoro::Task<SecretStatus> run(QKeychain::Job *job, bool wantsData, bool adding);

    QString m_service;
    std::chrono::milliseconds m_timeout;
};

/**
 * The keys of the AI services, one secret per account ("gemini-api-key", …), in the
 * system keyring. Every call asks the store; the Secret Service store answers a key it has
 * read before from memory until the service reports a change.
 *
 * The blocking forms wait for the keyring in a nested event loop, so timers, sockets and
 * windows keep running meanwhile; the wait is bounded by `timeout`, after which the
 * keyring counts as not answering (no key), unless it is waiting on the user
 * (`KeyringWait`). Code that can `co_await` uses the task forms.
 * Call from the main thread (QtKeychain's job queue lives there).
 */
namespace Keychain {

/// The longest one keyring request is waited for while the keyring is not asking the user.
inline constexpr std::chrono::seconds timeout{5};

/// The stored key, exactly as stored; nothing when there is none, the keyring is not
/// reachable or the item cannot be read.
std::optional<QString> read(const QString &account);
/// Deletes the account's item, then adds `value` unless it is empty. Reports nothing.
void write(const QString &value, const QString &account);
/// Whether an item may exist: true for any answer but "not found", so an item that
/// cannot be read (locked, refused, keyring not answering) counts as existing.
bool exists(const QString &account);

QCoro::Task<std::optional<QString>> readTask(QString account);
QCoro::Task<void> writeTask(QString value, QString account);
QCoro::Task<bool> existsTask(QString account);
/// `KeyringSecretStore::holds` for the store in use; absent for a store that is not the
/// system keyring.
QCoro::Task<std::optional<bool>> holdsTask(QString account);

/// The lookup with its outcome (for a caller that tells the user why there is no key).
QCoro::Task<SecretStatus> lookup(QString account);
/// `write` with its outcome: the first step that failed, else success.
QCoro::Task<SecretStatus> replace(QString value, QString account);

/// The store behind these calls: the system keyring unless replaced.
std::shared_ptr<SecretStore> store();
/// Replaces the store (tests); an empty pointer restores the system keyring.
void setStore(std::shared_ptr<SecretStore> store);

} // namespace Keychain
