/*
 * Keeps secrets in memory and can imitate a keyring that is absent, holds unreadable items or
 * loses what it is given. The offline check comes first in each operation and overrides the other
 * states.
 */
#include "secretstore.h"

SecretStore::~SecretStore() = default;

QCoro::Task<SecretStatus> MemorySecretStore::lookup(QString account)
{
    if (offline)
        co_return SecretStatus::unavailable(QStringLiteral("no keyring (test)"));
    if (unreadable.contains(account))
        co_return SecretStatus::failed(QStringLiteral("the item cannot be read (test)"));
    const auto it = secrets.constFind(account);
    if (it == secrets.constEnd())
        co_return SecretStatus::notFound();
    co_return SecretStatus::success(*it);
}

QCoro::Task<SecretStatus> MemorySecretStore::add(QString account, QString secret)
{
    if (offline)
        co_return SecretStatus::unavailable(QStringLiteral("no keyring (test)"));
    // With dropAdds set, success is still reported, so only reading back reveals the loss.
    if (!dropAdds)
        secrets.insert(account, secret);
    co_return SecretStatus::success();
}

QCoro::Task<SecretStatus> MemorySecretStore::remove(QString account)
{
    if (offline)
        co_return SecretStatus::unavailable(QStringLiteral("no keyring (test)"));
    // Removing an account that has no item also succeeds.
    secrets.remove(account);
    unreadable.remove(account);
    co_return SecretStatus::success();
}
