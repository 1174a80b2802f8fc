/*
 * Keeps a cached copy of the session's accessibility flag in step with D-Bus without ever blocking
 * on a call. The reply to a Get, the PropertiesChanged signal and a change of the bus name's owner
 * all end in update(), which emits only when the value differs. turnOn() does not touch the cached
 * value; it changes once the bus reports or confirms it.
 */
#include "atspistatusswitch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform::x11 {
namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");

} // namespace

AtspiStatusSwitch::AtspiStatusSwitch(QObject *parent)
    : AccessibilitySwitch(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(busService, busPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_watcher = new QDBusServiceWatcher(busService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &owner) {
        // With no owner left nothing can answer, so the switch counts as off; a new owner may hold
        // another value and is asked.
        if (owner.isEmpty())
            update(false);
        else
            refresh();
    });
    // Comes after both subscriptions, so a change made while the reply is on its way still arrives
    // as a signal.
    refresh();
}

void AtspiStatusSwitch::refresh()
{
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Get"));
    get << statusInterface << enabledProperty;
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 2000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // An error reply, including the one for the 2-second time-out, counts as off.
        update(reply.isValid() && reply.value().variant().toBool());
    });
}

void AtspiStatusSwitch::turnOn()
{
    QDBusMessage set = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Set"));
    // Set takes a variant as its third argument; a bare bool would give the call the wrong
    // signature.
    set << statusInterface << enabledProperty << QVariant::fromValue(QDBusVariant(true));
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(set, 2000), this);
    // A launcher that does not announce the change is read back once the Set is answered.
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        refresh();
    });
}

void AtspiStatusSwitch::onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != statusInterface)
        return;
    // The signal either carries the new value or only names the property as outdated, and then it
    // has to be fetched.
    if (changed.contains(enabledProperty))
        update(changed.value(enabledProperty).toBool());
    else if (invalidated.contains(enabledProperty))
        refresh();
}

void AtspiStatusSwitch::update(bool on)
{
    if (on == m_on)
        return;
    // Stored before the signal, so a slot that calls isOn() sees the new value.
    m_on = on;
    Q_EMIT changed(on);
}

} // namespace platform::x11
