/*
 * Keeps the application's name on the session bus with one process and passes commands to it.
 * claim() exports a command object and asks the bus for the name; a later process then calls
 * send(), which looks up the name's owner, checks its user and makes a blocking method call. The
 * object at the other end checks the caller's user in turn, replies, and emits commandReceived
 * from the event loop. release() undoes a successful claim and also runs at destruction.
 */
#include "singleinstance.h"

#include <buildconfig.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>

#include <unistd.h>

// A virtual object receives the calls to its path as raw messages, so command names are matched by
// hand here instead of through declared slots.
class SingleInstance::Object final : public QDBusVirtualObject
{
public:
    explicit Object(SingleInstance &owner)
        : m_owner(owner)
    {
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // False tells Qt that the message was not handled here; every path that returns true has
        // sent a reply first.
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != serviceName())
            return false;
        static const QStringList known = {translate, screenshot, settings, quit, reopen};
        // The match is exact and case-sensitive: "Translate" is accepted, "translate" gets
        // UnknownMethod.
        if (!known.contains(message.member())) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such command")));
            return true;
        }
        // The session bus is the user's own, but another user's process could still be
        // let onto it; only this user's may drive the application.
        const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
        // An invalid reply means the bus could not name the caller's user, for instance because
        // the caller has already disconnected; that is refused too.
        if (!uid.isValid() || uid.value() != uint(::getuid())) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not this user's process")));
            return true;
        }
        // The empty reply ends the blocking wait in send(). It says that the command was accepted,
        // not that it has run.
        connection.send(message.createReply());
        // Answer first: the command may end the process or open a window.
        const QString command = message.member();
        // With the owner as context, the queued emit is dropped if the SingleInstance is destroyed
        // first.
        QTimer::singleShot(0, &m_owner, [owner = &m_owner, command] { Q_EMIT owner->commandReceived(command); });
        return true;
    }

    // Describes the same five commands that handleMessage accepts, each without arguments; the two
    // lists have to be changed together.
    QString introspect(const QString &path) const override
    {
        Q_UNUSED(path);
        QString xml = QStringLiteral("<interface name=\"%1\">").arg(serviceName());
        for (const QString &m : {translate, screenshot, settings, quit, reopen})
            xml += QStringLiteral("<method name=\"%1\"/>").arg(m);
        return xml + QStringLiteral("</interface>");
    }

private:
    SingleInstance &m_owner;
};

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
    , m_object(std::make_unique<Object>(*this))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::serviceName()
{
    return QLatin1String(BuildConfig::appId);
}

// Puts a slash in front and turns dots into slashes: a name org.example.App would give
// /org/example/App.
QString SingleInstance::objectPath()
{
    return u'/' + serviceName().replace(u'.', u'/');
}

// The object is exported before the name is requested, so whoever finds the name owned can also
// reach the object. When the request fails, the export is taken back.
SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Claim::noBus;
    if (!bus.registerVirtualObject(objectPath(), m_object.get(), QDBusConnection::SingleNode))
        return Claim::noBus;
    // DontQueueService makes a second process fail at once instead of waiting for the name;
    // DontAllowReplacement keeps a later one from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        serviceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(objectPath());
        return Claim::noBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(objectPath());
        return Claim::another;
    }
    m_owner = true;
    return Claim::owner;
}

// Does nothing unless claim() succeeded, so the destructor can follow an explicit release. The
// name goes before the object, the reverse of claim(), so the name is not left pointing at a
// connection without the object.
void SingleInstance::release()
{
    if (!m_owner)
        return;
    m_owner = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.interface())
        bus.interface()->unregisterService(serviceName());
    bus.unregisterObject(objectPath());
}

std::optional<QString> SingleInstance::send(const QString &command)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QStringLiteral("no session bus to reach Tavrin on");
    // The name's owner by its unique name: the call below goes to the very connection
    // whose user is checked here, even if the name changes hands meanwhile.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(serviceName());
    if (!owner.isValid() || owner.value().isEmpty())
        return QStringLiteral("Tavrin is not running");
    if (const std::optional<QString> problem = foreignOwner(bus, owner.value()))
        return problem;
    // The service name doubles as the interface name, which handleMessage compares before it looks
    // at the command.
    const QDBusMessage call = QDBusMessage::createMethodCall(owner.value(), objectPath(), serviceName(), command);
    // Blocks the calling thread for up to 10 seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // The owner may exit between the lookup and this call; the bus then reports its unique name as
    // unknown, which counts as not running.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return QStringLiteral("Tavrin is not running");
        return QStringLiteral("Tavrin did not take the command: %1").arg(reply.errorMessage());
    }
    return std::nullopt;
}

std::optional<QString> SingleInstance::foreignOwner(const QDBusConnection &bus, const QString &owner)
{
    // A session bus may admit other users (a shared or misconfigured bus): whoever holds
    // the name there is told nothing unless it runs as this user.
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"))
        << owner;
    const QDBusReply<uint> uid = bus.call(ask, QDBus::Block, 10000);
    // An owner whose user cannot be determined is treated like a foreign one: nothing is sent.
    if (!uid.isValid())
        return QStringLiteral("cannot tell which user runs the process that holds %1 on the session bus (%2); not talking to it")
            .arg(serviceName(), uid.error().message());
    if (uid.value() != uint(::getuid()))
        return QStringLiteral("%1 on this session bus is held by a process of another user (uid %2), not by your Tavrin; not talking to it")
            .arg(serviceName())
            .arg(uid.value());
    return std::nullopt;
}
