#include "keychain.h"

#include <buildconfig.h>

#include "core/signalwait.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QStringDecoder>

#include <functional>

#include <qt6keychain/keychain.h>

namespace {

using namespace std::chrono_literals;

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString kwalletService = QStringLiteral("org.kde.kwalletd5");
const QString kwalletPath = QStringLiteral("/modules/kwalletd5");
const QString kwalletInterface = QStringLiteral("org.kde.KWallet");

// How long a window of the keyring's own may take to appear before the wait is shown, so
// a wallet that opens without asking shows nothing.
constexpr std::chrono::milliseconds askingPatience{300};

constexpr std::chrono::milliseconds refusalHold{3000};

// Jobs that outlived their wait and still hold QtKeychain's one-job-at-a-time queue.
int g_unanswered = 0;

/// Requests one at a time: a request that raises a prompt must be answered before the
/// next one asks, or each would raise its own.
class Turnstile final : public QObject
{
    Q_OBJECT

public:
    bool busy = false;
    // The user's last "no" to a window of the keyring: it answers the requests of the next
    // moments too, so one action (a command's lookups, a save and its read-back) raises
    // one window, not one per request.
    QDeadlineTimer refusalHolds;
    SecretStatus lastRefusal;
    // What the keyring is known to ask while the request under way runs (a new keyring
    // for the first item); empty when it is not known to ask.
    QString expectedAsk;

    void release()
    {
        busy = false;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();
};

/// The keys the Secret Service has answered with, until it reports any change. Every
/// lookup through QtKeychain keeps memory that is never returned (inside its libsecret
/// path), and a translation reads its key each time; so a key is read once and
/// then again only after the service says that an item, a collection or its lock changed
/// (another process may have stored a key), its owner changed, or this store wrote.
/// Only for the Secret Service, whose signals say so (not KWallet); main thread only.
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
        if (!daemon || !daemon->isServiceRegistered(secretsService).value())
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
            connected = bus.connect(secretsService, QString(), interface, QString::fromLatin1(name), this, SLOT(clear())) && connected;
        if (!connected)
            return false;
        auto *owner = new QDBusServiceWatcher(secretsService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretCache::clear);
        m_watching = true;
        return true;
    }

    QHash<QString, QString> m_secrets;
    bool m_watching = false;
};

Turnstile &turnstile()
{
    static Turnstile *t = new Turnstile;
    return *t;
}

/// Collects the bus signals it is connected to.
class SignalCatcher final : public QObject
{
    Q_OBJECT

public:
    QList<QDBusMessage> caught;

public Q_SLOTS:
    void take(const QDBusMessage &message)
    {
        caught.append(message);
        Q_EMIT caughtOne();
    }

Q_SIGNALS:
    void caughtOne();
};

// Outside the coroutines: g++ 12 cannot put SLOT's string into a coroutine frame.
const char *const takeSlot = SLOT(take(QDBusMessage));

bool isSilence(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return reply.type() != QDBusMessage::ReplyMessage
        && (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") || name == QLatin1String("org.freedesktop.DBus.Error.Timeout")
            || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"));
}

/// Sends `call` on the session bus; the reply, or absent when none came within `timeout`.
QCoro::Task<std::optional<QDBusMessage>> ask(QDBusMessage call, std::chrono::milliseconds timeout)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, int(timeout.count()));
    auto *watcher = new QDBusPendingCallWatcher(pending);
    if (!watcher->isFinished())
        co_await SignalWait(watcher, &QDBusPendingCallWatcher::finished, timeout + 1s);
    const bool finished = watcher->isFinished();
    const QDBusMessage reply = watcher->reply();
    watcher->deleteLater();
    if (!finished || isSilence(reply))
        co_return std::nullopt;
    co_return reply;
}

QDBusMessage kwalletCall(const QString &method, const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kwalletService, kwalletPath, kwalletInterface, method);
    call.setArguments(args);
    return call;
}

/// Whether the keyring in use still answers on the bus at all (any answer, even an error).
QCoro::Task<bool> keyringAnswers(std::chrono::milliseconds timeout)
{
    const bool kwallet = KeyringSecretStore::usesKWallet();
    const QDBusMessage ping = QDBusMessage::createMethodCall(kwallet ? kwalletService : secretsService,
                                                             kwallet ? kwalletPath : QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const auto reply = co_await ask(ping, timeout);
    co_return reply.has_value();
}

/**
 * Waits until `done()` holds, looking again whenever `sender` emits `signal`. After
 * `patience` without an answer, and then every `timeout`, the keyring is pinged: while
 * it answers, the user is being asked (`what`, shown through KeyringWait) and the wait
 * goes on; false once it does not.
 */
template<typename Sender, typename Signal>
QCoro::Task<bool> waitOnKeyring(Sender *sender, Signal signal, const std::function<bool()> &done, QString what,
                                std::chrono::milliseconds patience, std::chrono::milliseconds timeout)
{
    std::optional<KeyringWait::Scope> shown;
    QPointer<QObject> guard(sender);
    std::chrono::milliseconds next = patience;
    while (!done()) {
        if (!guard)
            co_return false;
        co_await SignalWait(sender, signal, next);
        if (done())
            break;
        next = timeout;
        if (!co_await keyringAnswers(timeout))
            co_return done();
        if (!shown && !done())
            shown.emplace(what);
    }
    co_return true;
}

SecretStatus statusOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError: return SecretStatus::success();
    // Kept apart from the failures: remove() turns it into success, and existsTask() answers false
    // for it alone.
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

SecretStatus notAnswering(std::chrono::milliseconds timeout)
{
    return SecretStatus::unavailable(QStringLiteral("the keyring did not answer within %1 seconds").arg(timeout.count() / 1000.0));
}

/// Opens KWallet's network wallet (the one QtKeychain uses) unless it is open: on a fresh
/// profile that is the wizard for the first wallet, later the wallet's password prompt.
/// Opened asynchronously, since a plain open gives up after the bus's 25 seconds while
/// the window is still up.
QCoro::Task<std::optional<SecretStatus>> openKWallet(QString appId, std::optional<SecretStatus> refusal,
                                                     std::chrono::milliseconds timeout)
{
    const QDBusMessage walletCall = kwalletCall(QStringLiteral("networkWallet"));
    const auto wallet = co_await ask(walletCall, timeout);
    if (!wallet)
        co_return notAnswering(timeout);
    if (wallet->type() != QDBusMessage::ReplyMessage || wallet->arguments().isEmpty())
        co_return std::nullopt; // let the job report what is wrong
    const QString name = wallet->arguments().constFirst().toString();
    const QDBusMessage openCall = kwalletCall(QStringLiteral("isOpen"), {name});
    const auto open = co_await ask(openCall, timeout);
    if (!open)
        co_return notAnswering(timeout);
    if (open->type() == QDBusMessage::ReplyMessage && !open->arguments().isEmpty() && open->arguments().constFirst().toBool())
        co_return std::nullopt;
    if (refusal)
        co_return refusal;

    auto catcher = std::make_unique<SignalCatcher>();
    QDBusConnection::sessionBus().connect(kwalletService, kwalletPath, kwalletInterface, QStringLiteral("walletAsyncOpened"),
                                          catcher.get(), takeSlot);
    const QDBusMessage startCall = kwalletCall(QStringLiteral("openAsync"), {name, qlonglong(0), appId, true});
    const auto started = co_await ask(startCall, timeout);
    if (!started)
        co_return notAnswering(timeout);
    if (started->type() != QDBusMessage::ReplyMessage || started->arguments().isEmpty())
        co_return std::nullopt;
    const int transaction = started->arguments().constFirst().toInt();
    if (transaction < 0)
        co_return SecretStatus::failed(QStringLiteral("the keyring refused access (KWallet is switched off)"));

    std::optional<int> handle;
    // Named, not a temporary in the awaited call: g++ 12 destroys such temporaries twice.
    const std::function<bool()> done = [&] {
        for (const QDBusMessage &m : std::as_const(catcher->caught)) {
            const QVariantList a = m.arguments();
            if (a.size() >= 2 && a.at(0).toInt() == transaction)
                handle = a.at(1).toInt();
        }
        return handle.has_value();
    };
    const QString asking = QStringLiteral("KWallet is asking to create or open the wallet \"%1\" in a window of its own").arg(name);
    const bool answered = co_await waitOnKeyring(catcher.get(), &SignalCatcher::caughtOne, done, asking, askingPatience, timeout);
    QDBusConnection::sessionBus().disconnect(kwalletService, kwalletPath, kwalletInterface, QStringLiteral("walletAsyncOpened"),
                                             catcher.get(), takeSlot);
    if (!answered)
        co_return notAnswering(timeout);
    if (*handle < 0)
        co_return SecretStatus::failed(QStringLiteral("the keyring refused access (KWallet's window was closed without opening the wallet)"));
    co_return std::nullopt;
}

QDBusMessage secretsCall(const QString &path, const QString &interface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, path, interface, method);
    call.setArguments(args);
    return call;
}

void registerAttributesType()
{
    static const QMetaType type = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(type);
}

/// Unlocks what a request needs on the Secret Service, through the service's own prompt:
/// the locked items of `account` (a lookup or removal of an account without items needs
/// nothing), or the default collection, where QtKeychain adds its items.
QCoro::Task<std::optional<SecretStatus>> unlockFor(QString appId, QString account, bool adding, std::optional<SecretStatus> refusal,
                                                   std::chrono::milliseconds timeout)
{
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    const QString root = QStringLiteral("/org/freedesktop/secrets");
    QList<QDBusObjectPath> locked;
    if (adding) {
        const QDBusMessage aliasCall = secretsCall(root, service, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        const auto alias = co_await ask(aliasCall, timeout);
        if (!alias)
            co_return notAnswering(timeout);
        if (alias->type() != QDBusMessage::ReplyMessage || alias->arguments().isEmpty())
            co_return std::nullopt;
        const QString collection = alias->arguments().constFirst().value<QDBusObjectPath>().path();
        if (collection.isEmpty() || collection == QLatin1String("/")) {
            // None yet: the keyring asks for a new one as the item is stored.
            turnstile().expectedAsk = QStringLiteral("the keyring is asking for the password of a new keyring in a window of its own");
            co_return std::nullopt;
        }
        const QDBusMessage lockedCall = secretsCall(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                                    {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        const auto isLocked = co_await ask(lockedCall, timeout);
        if (!isLocked)
            co_return notAnswering(timeout);
        if (isLocked->type() != QDBusMessage::ReplyMessage || isLocked->arguments().isEmpty()
            || !isLocked->arguments().constFirst().value<QDBusVariant>().variant().toBool())
            co_return std::nullopt;
        locked << QDBusObjectPath(collection);
    } else {
        // Attributes can be searched while locked: the prompt only comes for an item we have.
        registerAttributesType();
        const QMap<QString, QString> attributes{{QStringLiteral("user"), account}, {QStringLiteral("server"), appId}};
        const QDBusMessage searchCall = secretsCall(root, service, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
        const auto found = co_await ask(searchCall, timeout);
        if (!found)
            co_return notAnswering(timeout);
        if (found->type() != QDBusMessage::ReplyMessage || found->arguments().size() < 2)
            co_return std::nullopt;
        locked = qdbus_cast<QList<QDBusObjectPath>>(found->arguments().at(1));
        if (locked.isEmpty())
            co_return std::nullopt;
    }

    if (refusal)
        co_return refusal;
    const QDBusMessage unlockCall = secretsCall(root, service, QStringLiteral("Unlock"), {QVariant::fromValue(locked)});
    const auto unlock = co_await ask(unlockCall, timeout);
    if (!unlock)
        co_return notAnswering(timeout);
    if (unlock->type() != QDBusMessage::ReplyMessage || unlock->arguments().size() < 2)
        co_return std::nullopt;
    const QString prompt = unlock->arguments().at(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == QLatin1String("/"))
        co_return std::nullopt; // unlocked without asking

    const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
    auto catcher = std::make_unique<SignalCatcher>();
    QDBusConnection::sessionBus().connect(secretsService, prompt, promptInterface, QStringLiteral("Completed"), catcher.get(),
                                          takeSlot);
    const QDBusMessage promptCall = secretsCall(prompt, promptInterface, QStringLiteral("Prompt"), {QString()});
    const auto shown = co_await ask(promptCall, timeout);
    std::optional<SecretStatus> result;
    if (!shown) {
        result = notAnswering(timeout);
    } else if (shown->type() == QDBusMessage::ReplyMessage) {
        const std::function<bool()> done = [&] { return !catcher->caught.isEmpty(); };
        const QString asking = QStringLiteral("the keyring is asking for its password in a window of its own");
        const bool answered = co_await waitOnKeyring(catcher.get(), &SignalCatcher::caughtOne, done, asking, 0ms, timeout);
        if (!answered)
            result = notAnswering(timeout);
        else if (const QVariantList a = catcher->caught.constFirst().arguments(); !a.isEmpty() && a.constFirst().toBool())
            result = SecretStatus::failed(QStringLiteral("the keyring refused access (its unlock prompt was dismissed)"));
    }
    QDBusConnection::sessionBus().disconnect(secretsService, prompt, promptInterface, QStringLiteral("Completed"), catcher.get(),
                                             takeSlot);
    co_return result;
}

// Guards the g_store pointer only, not the calls made on the store.
QMutex g_storeMutex;
std::shared_ptr<SecretStore> g_store;

// The parameters are values because they must survive suspension. The shared pointer keeps the
// store alive even if setStore() replaces it meanwhile.
QCoro::Task<SecretStatus> replaceWith(std::shared_ptr<SecretStore> store, QString value, QString account)
{
    SecretStatus removed = co_await store->remove(account);
    // A failed removal ends the replacement, and an empty value means removal only, so no empty
    // item is written.
    if (!removed.ok() || value.isEmpty())
        co_return removed;
    co_return co_await store->add(account, value);
}

QCoro::Task<SecretStatus> lookupWith(std::shared_ptr<SecretStore> store, QString account)
{
    co_return co_await store->lookup(account);
}

} // namespace

KeyringWait &KeyringWait::instance()
{
    static KeyringWait *wait = new KeyringWait;
    return *wait;
}

KeyringWait::Scope::Scope(QString what)
{
    KeyringWait &w = instance();
    ++w.m_depth;
    w.m_what = std::move(what);
    Q_EMIT w.changed();
}

KeyringWait::Scope::~Scope()
{
    KeyringWait &w = instance();
    --w.m_depth;
    Q_EMIT w.changed();
}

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
    static const QStringList services = {secretsService, QStringLiteral("org.kde.kwalletd6"), kwalletService};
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

bool KeyringSecretStore::usesKWallet()
{
    // QtKeychain's own choice, made once per process: KWallet on a Plasma 5 session whose
    // kwalletd5 answers, the Secret Service everywhere else.
    static const bool kwallet = [] {
        auto plasma5 = [] { return qgetenv("KDE_SESSION_VERSION") == "5"; };
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        const QByteArray session = qgetenv("DESKTOP_SESSION");
        bool isPlasma5 = false;
        if (!desktop.isEmpty() && (desktop == "GNOME" || desktop == "Unity" || desktop == "XFCE"))
            isPlasma5 = false;
        else if (desktop == "KDE")
            isPlasma5 = plasma5();
        else if (session == "gnome" || session == "kde4" || session.contains("xfce") || session == "xubuntu")
            isPlasma5 = false;
        else if (session == "kde")
            isPlasma5 = plasma5();
        else if (!qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID"))
            isPlasma5 = false;
        else if (!qEnvironmentVariableIsEmpty("KDE_FULL_SESSION"))
            isPlasma5 = plasma5();
        if (!isPlasma5 || !QDBusConnection::sessionBus().isConnected())
            return false;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(kwalletCall(QStringLiteral("networkWallet")), QDBus::Block, 500);
        return reply.type() == QDBusMessage::ReplyMessage;
    }();
    return kwallet;
}

QCoro::Task<std::optional<SecretStatus>> KeyringSecretStore::prepare(QString account, bool adding)
{
    // A "no" of the last moments answers a request that would ask again.
    const Turnstile &gate = turnstile();
    std::optional<SecretStatus> refusal;
    if (!gate.refusalHolds.hasExpired())
        refusal = gate.lastRefusal;
    if (usesKWallet())
        co_return co_await openKWallet(m_service, std::move(refusal), m_timeout);
    co_return co_await unlockFor(m_service, std::move(account), adding, std::move(refusal), m_timeout);
}

QCoro::Task<SecretStatus> KeyringSecretStore::run(QKeychain::Job *job, bool wantsData, bool adding)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    Turnstile &gate = turnstile();
    while (gate.busy && g_unanswered == 0)
        co_await SignalWait(&gate, &Turnstile::released, 1s);
    if (g_unanswered > 0) {
        delete job; // never started: QtKeychain holds no pointer to it yet
        co_return SecretStatus::unavailable(QStringLiteral("the keyring has not answered an earlier request"));
    }
    if (auto reason = unreachableReason()) {
        delete job;
        co_return SecretStatus::unavailable(*reason);
    }
    gate.busy = true;
    struct Release {
        Turnstile &gate;
        ~Release() { gate.release(); }
    } release{gate};

    const bool refusalHeld = !gate.refusalHolds.hasExpired();
    gate.expectedAsk.clear();
    const std::optional<SecretStatus> failure = co_await prepare(job->key(), adding);
    if (failure) {
        delete job;
        if (failure->code == SecretStatus::Code::Failed && !refusalHeld) {
            gate.lastRefusal = *failure;
            gate.refusalHolds.setRemainingTime(refusalHold);
        }
        co_return *failure;
    }

    auto finished = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [finished] { *finished = true; });
    job->start();
    const QString expected = std::exchange(gate.expectedAsk, QString());
    const QString asking = expected.isEmpty() ? QStringLiteral("the keyring is asking something in a window of its own") : expected;
    const std::chrono::milliseconds patience = expected.isEmpty() ? m_timeout : askingPatience;
    const std::function<bool()> done = [finished] { return *finished; };
    const bool answered = co_await waitOnKeyring(job, &QKeychain::Job::finished, done, asking, patience, m_timeout);
    if (!answered) {
        ++g_unanswered;
        QObject::connect(job, &QKeychain::Job::finished, job, [job] {
            --g_unanswered;
            job->deleteLater();
        });
        co_return notAnswering(m_timeout);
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

QCoro::Task<SecretStatus> KeyringSecretStore::lookup(QString account)
{
    const bool cached = !usesKWallet();
    const QString key = m_service + QLatin1Char('\n') + account;
    if (cached) {
        if (std::optional<QString> known = SecretCache::instance().find(key))
            co_return SecretStatus::success(*known);
    }
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    SecretStatus status = co_await run(job, true, false);
    if (cached && status.ok())
        SecretCache::instance().remember(key, status.secret);
    co_return status;
}

QCoro::Task<SecretStatus> KeyringSecretStore::add(QString account, QString secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(secret);
    SecretCache::instance().clear();
    SecretStatus status = co_await run(job, false, true);
    SecretCache::instance().clear();
    co_return status;
}

QCoro::Task<SecretStatus> KeyringSecretStore::remove(QString account)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    SecretCache::instance().clear();
    SecretStatus status = co_await run(job, false, false);
    SecretCache::instance().clear();
    if (status.code == SecretStatus::Code::NotFound)
        co_return SecretStatus::success();
    co_return status;
}

namespace Keychain {

std::shared_ptr<SecretStore> store()
{
    QMutexLocker lock(&g_storeMutex);
    // Created on first use, unless setStore() came first. After setStore() with null, the next
    // call creates the keyring store again.
    if (!g_store)
        g_store = std::make_shared<KeyringSecretStore>(QString::fromUtf8(BuildConfig::appId), timeout);
    return g_store;
}

void setStore(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&g_storeMutex);
    // Operations already under way finish on the old store, which they hold themselves.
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
    // A missing item, a timeout and a refusal all read as absent; lookup() tells them apart.
    if (!status.ok())
        co_return std::nullopt;
    co_return status.secret;
}

QCoro::Task<void> writeTask(QString value, QString account)
{
    // The status is dropped here; a caller that needs the outcome uses replace().
    co_await replace(std::move(value), std::move(account));
}

QCoro::Task<bool> existsTask(QString account)
{
    const SecretStatus status = co_await lookup(std::move(account));
    // Only a definite "not found" gives false. A keyring that is unreachable or refuses access
    // gives true, since the item may be there.
    co_return status.code != SecretStatus::Code::NotFound;
}

std::optional<QString> read(const QString &account)
{
    // Blocks the caller, but the local event loop goes on delivering events, so other code can run
    // before this returns.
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
