#include "keychain.h"

#include <buildconfig.h>

#include "core/signalwait.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

/// The keys the Secret Service has answered with, until it reports any change. Every
/// lookup through QtKeychain keeps about 1.6 KiB that is never returned (inside its
/// libsecret path), and a translation reads its key each time; so a key is read once and
/// then again only after the service says that an item, a collection or its lock changed
/// (another process may have stored a key), its owner changed, or this store wrote.
/// Only for the Secret Service, whose signals say so; main thread only.
class SecretCache final : public QObject
{
    Q_OBJECT
public:
    static SecretCache &instance()
    {
        static SecretCache *cache = new SecretCache; // lives as long as the bus connection
        return *cache;
    }

    std::optional<QString> find(const QString &key) const
    {
        const auto it = m_secrets.constFind(key);
        return it == m_secrets.cend() ? std::nullopt : std::optional<QString>(*it);
    }

    void remember(const QString &key, const QString &secret)
    {
        if (watch())
            m_secrets.insert(key, secret);
    }

public Q_SLOTS:
    void clear() { m_secrets.clear(); }

private:
    bool watch()
    {
        if (m_watching)
            return true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
        if (!daemon || !daemon->isServiceRegistered(kSecretService).value())
            return false;
        const QString collection = QStringLiteral("org.freedesktop.Secret.Collection");
        const QString service = QStringLiteral("org.freedesktop.Secret.Service");
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        const std::pair<const QString &, const char *> signals_[] = {
            {collection, "ItemCreated"},       {collection, "ItemDeleted"},       {collection, "ItemChanged"},
            {service, "CollectionCreated"},    {service, "CollectionDeleted"},    {service, "CollectionChanged"},
            {properties, "PropertiesChanged"},
        };
        bool connected = true;
        for (const auto &[interface, name] : signals_)
            connected = bus.connect(kSecretService, QString(), interface, QString::fromLatin1(name), this, SLOT(clear())) && connected;
        if (!connected)
            return false;
        auto *owner = new QDBusServiceWatcher(kSecretService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretCache::clear);
        m_watching = true;
        return true;
    }

    QHash<QString, QString> m_secrets;
    bool m_watching = false;
};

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
    const QString key = m_service + QLatin1Char('\n') + account;
    if (std::optional<QString> known = SecretCache::instance().find(key))
        co_return SecretStatus::success(*known);
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    SecretStatus status = co_await runJob(job, m_timeout, true);
    if (status.ok())
        SecretCache::instance().remember(key, status.secret);
    co_return status;
}

QCoro::Task<SecretStatus> KeyringSecretStore::add(QString account, QString secret)
{
    SecretCache::instance().clear();
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(secret);
    SecretStatus status = co_await runJob(job, m_timeout, false);
    SecretCache::instance().clear();
    co_return status;
}

QCoro::Task<SecretStatus> KeyringSecretStore::remove(QString account)
{
    SecretCache::instance().clear();
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    SecretStatus status = co_await runJob(job, m_timeout, false);
    SecretCache::instance().clear();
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

#include "keychain.moc"
