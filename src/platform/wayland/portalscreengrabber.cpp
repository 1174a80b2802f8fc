#include "portalscreengrabber.h"

#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMetaType>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace platform::wayland {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString storeService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString storePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString storeTable = QStringLiteral("screenshot");
const QString storeId = QStringLiteral("screenshot");
// Applications without a sandbox have the empty application id.
const QString hostApp = QString();

// After a capture has given up, its request is still watched this long so that a late
// answer's file is deleted.
constexpr std::chrono::minutes lateWatch{2};

/// Deletes the portal's file whatever became of it; true when it was (or is) gone.
bool removePortalFile(const QString &path)
{
    return path.isEmpty() || QFile::remove(path) || !QFile::exists(path);
}

/// One Screenshot request: its Response is watched from before the call.
class Request final : public QObject
{
    Q_OBJECT
public:
    Request(QDBusConnection bus, QString path)
        : m_bus(std::move(bus))
        , m_path(std::move(path))
    {
        watch(m_path);
    }

    void watch(const QString &path)
    {
        m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }

    /// The capture no longer waits: a late answer only has its file deleted, and the portal
    /// is asked to drop the request.
    void abandon()
    {
        m_abandoned = true;
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_path, requestInterface, QStringLiteral("Close")));
        QTimer::singleShot(lateWatch, this, &QObject::deleteLater);
    }

    void fail(QString why)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_callError = std::move(why);
        Q_EMIT finished();
    }

    QString path() const { return m_path; }
    bool isFinished() const { return m_finished; }
    uint response() const { return m_response; }
    QString fileName() const { return m_fileName; }
    QString callError() const { return m_callError; }
    bool hadUri() const { return m_hadUri; }

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results)
    {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        const QString file = uri.isLocalFile() ? uri.toLocalFile() : QString();
        if (m_abandoned) {
            removePortalFile(file);
            deleteLater();
            return;
        }
        if (m_finished) {
            removePortalFile(file); // a second answer: not ours to keep either
            return;
        }
        m_finished = true;
        m_response = response;
        m_fileName = file;
        m_hadUri = !uri.isEmpty();
        Q_EMIT finished();
    }

private:
    QDBusConnection m_bus;
    QString m_path;
    bool m_finished = false;
    bool m_abandoned = false;
    uint m_response = 2;
    QString m_fileName;
    QString m_callError;
    bool m_hadUri = false;
};

class PortalScreenGrabber final : public ScreenGrabber
{
public:
    PortalScreenGrabber(QDBusConnection bus, std::chrono::milliseconds answerWithin)
        : m_bus(std::move(bus))
        , m_answerWithin(answerWithin)
    {
    }

    bool isAvailable() const override
    {
        // Started by the bus on the first request where it is not running yet.
        QDBusConnectionInterface *bus = m_bus.interface();
        return bus && (bus->isServiceRegistered(portalService) || bus->activatableServiceNames().value().contains(portalService));
    }
    bool isPermitted() const override { return !deniedInStore(); }
    void requestPermission() override {}
    bool openPermissionSettings() override;
    QCoro::Task<ScreenGrab> grabScreens() override;

private:
    /// The store's answer for us; absent when it has none (the portal decides, or asks).
    std::optional<QStringList> storedPermission() const;
    bool deniedInStore() const
    {
        const std::optional<QStringList> p = storedPermission();
        return p && p->contains(QStringLiteral("no"));
    }
    QString requestPath(const QString &token) const
    {
        // The portal's documented path: the sender's unique name without ':' and with
        // '.' as '_', then the token.
        QString sender = m_bus.baseService();
        sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    QDBusConnection m_bus;
    std::chrono::milliseconds m_answerWithin;
    quint64 m_requests = 0;
};

std::optional<QStringList> PortalScreenGrabber::storedPermission() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(storeService, storePath, storeService, QStringLiteral("Lookup"));
    call << storeTable << storeId;
    // A local service that answers at once; the trigger waits for it.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const auto table = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().constFirst());
    if (!table.contains(hostApp))
        return std::nullopt;
    return table.value(hostApp);
}

bool PortalScreenGrabber::openPermissionSettings()
{
    // No desktop has a settings page for this permission of applications without a
    // sandbox. The user's click lifts our refusal from the store, and the portal asks
    // them (its own dialog) on the next screenshot: the choice stays theirs.
    if (!deniedInStore())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(storeService, storePath, storeService, QStringLiteral("DeletePermission"));
    call << storeTable << storeId << hostApp;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("the permission store kept the refusal of screenshots: %s", qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

QCoro::Task<ScreenGrab> PortalScreenGrabber::grabScreens()
{
    ScreenGrab grab;
    if (!m_bus.isConnected()) {
        grab.failure = ScreenGrab::Failure::Unavailable;
        grab.detail = QStringLiteral("no session bus, so no Screenshot portal");
        co_return grab;
    }
    const QString token = QStringLiteral("tavrin%1_%2").arg(++m_requests).arg(QRandomGenerator::global()->generate());
    // Subscribed before the call: the portal may answer before its reply to the call.
    QPointer<Request> request = new Request(m_bus, requestPath(token));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_answerWithin.count())), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            request->fail(QStringLiteral("the Screenshot portal refused the call: %1").arg(reply.error().message()));
            return;
        }
        // Portals older than the documented path answer on a path of their own.
        if (reply.value().path() != request->path())
            request->watch(reply.value().path());
    });

    if (!request->isFinished()) {
        const auto answered = co_await qCoro(request.data(), &Request::finished, m_answerWithin);
        if (!request)
            co_return ScreenGrab{{}, ScreenGrab::Failure::Failed, QStringLiteral("the request ended unanswered")};
        if (!answered && !request->isFinished()) {
            request->abandon();
            grab.failure = ScreenGrab::Failure::TimedOut;
            grab.detail = QStringLiteral("the Screenshot portal did not answer within %1 ms").arg(m_answerWithin.count());
            co_return grab;
        }
    }
    const std::unique_ptr<Request> done(request.data());
    if (!done->callError().isEmpty()) {
        grab.failure = ScreenGrab::Failure::Unavailable;
        grab.detail = done->callError();
        co_return grab;
    }

    // The picture is read and its file deleted before anything else can fail.
    const QString file = done->fileName();
    QImage desktop;
    QString readError;
    if (!file.isEmpty()) {
        QImageReader reader(file);
        if (!reader.read(&desktop))
            readError = reader.errorString();
    }
    const bool removed = removePortalFile(file);

    if (done->response() == 1) {
        grab.failure = ScreenGrab::Failure::Cancelled;
        grab.detail = QStringLiteral("the screenshot was cancelled in the desktop's dialog");
        co_return grab;
    }
    if (done->response() != 0) {
        if (deniedInStore()) {
            grab.failure = ScreenGrab::Failure::Denied;
            grab.detail = QStringLiteral("screenshots are denied to applications without a sandbox in the desktop's permission store "
                                         "(table \"screenshot\", id \"screenshot\")");
        } else {
            grab.failure = ScreenGrab::Failure::Failed;
            grab.detail = QStringLiteral("the Screenshot portal ended the request (response %1)").arg(done->response());
        }
        co_return grab;
    }
    if (!removed)
        qWarning("the Screenshot portal's file %s could not be deleted", qPrintable(file));
    if (file.isEmpty()) {
        grab.failure = ScreenGrab::Failure::Failed;
        grab.detail = done->hadUri() ? QStringLiteral("the Screenshot portal answered with a picture that is not a local file")
                                     : QStringLiteral("the Screenshot portal answered without a picture");
        co_return grab;
    }
    if (desktop.isNull()) {
        grab.failure = ScreenGrab::Failure::Failed;
        grab.detail = QStringLiteral("the Screenshot portal's picture could not be read: %1").arg(readError);
        co_return grab;
    }
    QString cutError;
    const std::optional<QList<QImage>> images = cutIntoScreens(desktop, qtScreenAreas(), &cutError);
    if (!images) {
        grab.failure = ScreenGrab::Failure::Failed;
        grab.detail = QStringLiteral("the Screenshot portal's picture does not fit the screens: %1").arg(cutError);
        co_return grab;
    }
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < images->size() && i < screens.size(); ++i)
        grab.shots.append({screens.at(i), images->at(i)});
    co_return grab;
}

} // namespace

std::unique_ptr<ScreenGrabber> createPortalScreenGrabber(const QDBusConnection &bus, std::chrono::milliseconds answerWithin)
{
    return std::make_unique<PortalScreenGrabber>(bus, answerWithin);
}

} // namespace platform::wayland

#include "portalscreengrabber.moc"
