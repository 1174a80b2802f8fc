#include "keychain.h"

#include <buildconfig.h>

#include "core/signalwait.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace {

// Jobs that outlived their wait and still hold QtKeychain's one-job-at-a-time queue.
int g_unanswered = 0;

SecretStatus statusOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError: return SecretStatus::success();
    case QKeychain::EntryNotFound: return SecretStatus::notFound();
    case QKeychain::NoBackendAvailable:
        return SecretStatus::unavailable(QStringLiteral("no keyring service is available (%1)").arg(job.errorString()));
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStatus::failed(QStringLiteral("the keyring refused access (%1)").arg(job.errorString()));
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: break;
    }
    return SecretStatus::failed(QStringLiteral("the keyring reported an error (%1)").arg(job.errorString()));
}

/// Runs `job` and waits at most `timeout` for it; owns the job from here on.
QCoro::Task<SecretStatus> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout, bool wantsData)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    if (g_unanswered > 0) {
        delete job; // never started: QtKeychain holds no pointer to it yet
        co_return SecretStatus::unavailable(QStringLiteral("the keyring has not answered an earlier request"));
    }
    if (auto reason = KeyringSecretStore::unreachableReason()) {
        delete job;
        co_return SecretStatus::unavailable(*reason);
    }
    job->start();
    const bool finished = co_await SignalWait(job, &QKeychain::Job::finished, timeout);
    if (!finished) {
        ++g_unanswered;
        QObject::connect(job, &QKeychain::Job::finished, job, [job] {
            --g_unanswered;
            job->deleteLater();
        });
        co_return SecretStatus::unavailable(
            QStringLiteral("the keyring did not answer within %1 seconds").arg(timeout.count() / 1000.0));
    }
    job->deleteLater();
    SecretStatus status = statusOf(*job);
    if (status.ok() && wantsData) {
        const QByteArray bytes = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(bytes);
        if (decoder.hasError())
            co_return SecretStatus::failed(QStringLiteral("the stored item is not UTF-8 text"));
        status.secret = std::move(text);
    }
    co_return status;
}

QMutex g_storeMutex;
std::shared_ptr<SecretStore> g_store;

QCoro::Task<SecretStatus> replaceWith(std::shared_ptr<SecretStore> store, QString value, QString account)
{
    SecretStatus removed = co_await store->remove(account);
    if (!removed.ok() || value.isEmpty())
        co_return removed;
    co_return co_await store->add(account, value);
}

QCoro::Task<SecretStatus> lookupWith(std::shared_ptr<SecretStore> store, QString account)
{
    co_return co_await store->lookup(account);
}

} // namespace

KeyringSecretStore::KeyringSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout)
{
}

std::optional<QString> KeyringSecretStore::unreachableReason()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("there is no D-Bus session bus");
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return QStringLiteral("the D-Bus session bus does not answer");
    static const QStringList services = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                         QStringLiteral("org.kde.kwalletd5")};
    for (const QString &name : services) {
        if (daemon->isServiceRegistered(name).value())
            return std::nullopt;
    }
    const QStringList activatable = daemon->activatableServiceNames().value();
    for (const QString &name : services) {
        if (activatable.contains(name))
            return std::nullopt;
    }
    return QStringLiteral("no Secret Service or KWallet runs on the D-Bus session bus");
}

QCoro::Task<SecretStatus> KeyringSecretStore::lookup(QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    co_return co_await runJob(job, m_timeout, true);
}

QCoro::Task<SecretStatus> KeyringSecretStore::add(QString account, QString secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(secret);
    co_return co_await runJob(job, m_timeout, false);
}

QCoro::Task<SecretStatus> KeyringSecretStore::remove(QString account)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    SecretStatus status = co_await runJob(job, m_timeout, false);
    if (status.code == SecretStatus::Code::NotFound)
        co_return SecretStatus::success();
    co_return status;
}

namespace Keychain {

std::shared_ptr<SecretStore> store()
{
    QMutexLocker lock(&g_storeMutex);
    if (!g_store)
        g_store = std::make_shared<KeyringSecretStore>(QString::fromUtf8(BuildConfig::appId), timeout);
    return g_store;
}

void setStore(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&g_storeMutex);
    g_store = std::move(store);
}

QCoro::Task<SecretStatus> lookup(QString account)
{
    return lookupWith(store(), std::move(account));
}

QCoro::Task<SecretStatus> replace(QString value, QString account)
{
    return replaceWith(store(), std::move(value), std::move(account));
}

QCoro::Task<std::optional<QString>> readTask(QString account)
{
    const SecretStatus status = co_await lookup(std::move(account));
    if (!status.ok())
        co_return std::nullopt;
    co_return status.secret;
}

QCoro::Task<void> writeTask(QString value, QString account)
{
    co_await replace(std::move(value), std::move(account));
}

QCoro::Task<bool> existsTask(QString account)
{
    const SecretStatus status = co_await lookup(std::move(account));
    co_return status.code != SecretStatus::Code::NotFound;
}

std::optional<QString> read(const QString &account)
{
    return QCoro::waitFor(readTask(account));
}

void write(const QString &value, const QString &account)
{
    QCoro::waitFor(writeTask(value, account));
}

bool exists(const QString &account)
{
    return QCoro::waitFor(existsTask(account));
}

} // namespace Keychain
