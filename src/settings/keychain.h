#pragma once

#include "secretstore.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

/**
 * The system keyring through QtKeychain (Secret Service or KWallet, whichever the
 * session runs), one secret per account under `service`. Never falls back to a file.
 *
 * QtKeychain runs its jobs one at a time per process and its backends keep raw pointers
 * to a job until the keyring answers, so a job that times out is left to finish (or to
 * live on, if the keyring never answers). While such a job is pending, later requests
 * answer `Unavailable` at once instead of queueing behind it.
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

private:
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
 * keyring counts as not answering (no key). Code that can `co_await` uses the task forms.
 * Call from the main thread (QtKeychain's job queue lives there).
 */
namespace Keychain {

/// The longest one keyring request is waited for.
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

/// The lookup with its outcome (for a caller that tells the user why there is no key).
QCoro::Task<SecretStatus> lookup(QString account);
/// `write` with its outcome: the first step that failed, else success.
QCoro::Task<SecretStatus> replace(QString value, QString account);

/// The store behind these calls: the system keyring unless replaced.
std::shared_ptr<SecretStore> store();
/// Replaces the store (tests); an empty pointer restores the system keyring.
void setStore(std::shared_ptr<SecretStore> store);

} // namespace Keychain
