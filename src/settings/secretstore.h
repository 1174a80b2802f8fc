#pragma once

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

/// The outcome of one request to a secret store. Never carries a secret in `detail`.
struct SecretStatus {
    enum class Code {
        Ok,          ///< done; for a lookup: the secret is in `secret`
        NotFound,    ///< the store answered that the account holds no secret
        Unavailable, ///< no store reachable, or it did not answer in time
        Failed,      ///< the store answered with an error (locked, refused, undecodable data)
    };

    Code code = Code::Unavailable;
    QString secret; ///< a lookup's text, exactly as stored
    QString detail; ///< why it failed, for the user; empty on success

    bool ok() const { return code == Code::Ok; }
    static SecretStatus success(QString secret = {}) { return {Code::Ok, std::move(secret), {}}; }
    static SecretStatus notFound() { return {Code::NotFound, {}, {}}; }
    static SecretStatus unavailable(QString detail) { return {Code::Unavailable, {}, std::move(detail)}; }
    static SecretStatus failed(QString detail) { return {Code::Failed, {}, std::move(detail)}; }
};

/**
 * One secret per account, under the application's service. Asynchronous: every request
 * resumes on the calling thread's event loop. Implementations never store a secret in the
 * clear outside the store itself.
 */
class SecretStore
{
public:
    SecretStore() = default;
    virtual ~SecretStore();
    SecretStore(const SecretStore &) = delete;
    SecretStore &operator=(const SecretStore &) = delete;

    /// The secret of `account`.
    virtual QCoro::Task<SecretStatus> lookup(QString account) = 0;
    /// Adds `secret` under `account` (the caller has removed any old one).
    virtual QCoro::Task<SecretStatus> add(QString account, QString secret) = 0;
    /// Removes the secret of `account`; removing a missing one succeeds.
    virtual QCoro::Task<SecretStatus> remove(QString account) = 0;
};

/// A secret store in memory, for tests, with switches for the faults a real keyring has.
class MemorySecretStore final : public SecretStore
{
public:
    QCoro::Task<SecretStatus> lookup(QString account) override;
    QCoro::Task<SecretStatus> add(QString account, QString secret) override;
    QCoro::Task<SecretStatus> remove(QString account) override;

    /// What the store holds, bypassing the switches.
    QHash<QString, QString> secrets;
    /// Accounts whose item exists but cannot be read (a lookup fails).
    QSet<QString> unreadable;
    /// Every request answers `Unavailable` (no keyring running).
    bool offline = false;
    /// Adds report success but keep nothing (a write that does not take).
    bool dropAdds = false;
};
