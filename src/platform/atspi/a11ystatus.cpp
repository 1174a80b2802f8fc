/*
 * Caches whether the accessibility bus is enabled, so that readers need no D-Bus round trip. The
 * constructor subscribes to property and owner changes and then asks once; from there the slots
 * keep the value current. Each route ends in set(), which stores the state and emits stateChanged
 * only on a real change. enable() first writes the desktop's own settings, then the bus property,
 * and finally reads the property back.
 */
#include "a11ystatus.h"

#include "core/caretlog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <gio/gio.h>

namespace platform::x11 {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString enabledProperty = QStringLiteral("IsEnabled");
// Caps each blocking call that is given it. enable() can make three in a row (Xfce's SetProperty,
// then Set and Get), so these alone may hold the caller for about 3 seconds.
constexpr int callTimeoutMs = 1000;

/// Sets the desktop's toolkit-accessibility key when its schema is installed.
void enableToolkitSetting()
{
    // GSettings aborts the process on a schema or key that is not installed, so both are looked up
    // before a settings object is created.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema || !g_settings_schema_has_key(schema, "toolkit-accessibility")) {
        CaretLog::note(QStringLiteral("accessibility: the desktop has no toolkit-accessibility setting"));
    } else {
        GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
        const bool written = g_settings_set_boolean(settings, "toolkit-accessibility", TRUE);
        // GSettings writes reach the backend asynchronously; this waits until the write has been
        // handed over.
        g_settings_sync();
        g_object_unref(settings);
        CaretLog::note(written ? QStringLiteral("accessibility: toolkit-accessibility switched on")
                               : QStringLiteral("accessibility: toolkit-accessibility could not be written"));
    }
    if (schema)
        g_settings_schema_unref(schema);
}

/// Ticks Xfce's "Enable assistive technologies" (the session's switch, read at login)
/// where its settings daemon is there: on Xfce, or wherever it already runs.
void enableXfceSetting()
{
    const QString xfconf = QStringLiteral("org.xfce.Xfconf");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The variable is a colon-separated list: "ubuntu:XFCE" gives two entries, and the second
    // matches in either case.
    const bool onXfce = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QStringLiteral("XFCE"), Qt::CaseInsensitive);
    if (!onXfce && !bus.interface()->isServiceRegistered(xfconf).value())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(xfconf, QStringLiteral("/org/xfce/Xfconf"), xfconf, QStringLiteral("SetProperty"));
    // The QDBusVariant wrapper sends the value as a D-Bus variant, which SetProperty takes,
    // instead of a bare boolean.
    call << QStringLiteral("xfce4-session") << QStringLiteral("/general/StartAssistiveTechnologies") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    CaretLog::note(reply.type() == QDBusMessage::ReplyMessage
                       ? QStringLiteral("accessibility: Xfce's assistive technologies switched on")
                       : QStringLiteral("accessibility: Xfce's assistive technologies could not be switched on: ") + reply.errorMessage());
}

} // namespace

A11yStatus::A11yStatus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        CaretLog::note(QStringLiteral("accessibility: no session bus, so no accessibility bus"));
        return;
    }
    m_watcher = new QDBusServiceWatcher(busService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &A11yStatus::onOwnerChanged);
    // Subscribed before the first query, so a change made while that query runs still arrives
    // afterwards as a signal.
    bus.connect(busService, busPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    query();
}

A11yStatus::~A11yStatus() = default;

void A11yStatus::query()
{
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Get"));
    get << statusInterface << enabledProperty;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, callTimeoutMs);
    // A timeout or an error reply counts as noBus too, not only an absent service.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        set(State::noBus);
        return;
    }
    set(reply.arguments().constFirst().value<QDBusVariant>().variant().toBool() ? State::enabled : State::disabled);
}

void A11yStatus::set(State state)
{
    // The exchange stores and compares in one step. After enable(), the query has already stored
    // enabled, so a PropertiesChanged signal repeating it emits nothing.
    const State before = State(m_state.exchange(int(state)));
    if (before != state) {
        CaretLog::note(state == State::enabled    ? QStringLiteral("accessibility: bus enabled")
                       : state == State::disabled ? QStringLiteral("accessibility: bus disabled")
                                                  : QStringLiteral("accessibility: no accessibility bus"));
        Q_EMIT stateChanged(state);
    }
}

A11yStatus::State A11yStatus::enable()
{
    enableToolkitSetting();
    enableXfceSetting();
    QDBusMessage setCall = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Set"));
    setCall << statusInterface << enabledProperty << QVariant::fromValue(QDBusVariant(true));
    // The reply is not examined: the query below decides the state, whether or not the write
    // succeeded.
    QDBusConnection::sessionBus().call(setCall, QDBus::Block, callTimeoutMs);
    query();
    return state();
}

void A11yStatus::onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interfaceName != statusInterface)
        return;
    // Values in the map arrive already unwrapped, unlike the reply to Get. An invalidated property
    // comes by name only, so its value has to be fetched.
    const auto it = changed.constFind(enabledProperty);
    if (it != changed.constEnd())
        set(it->toBool() ? State::enabled : State::disabled);
    else if (invalidated.contains(enabledProperty))
        query();
}

void A11yStatus::onOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // An empty new owner means the service left the bus. A new owner may hold a different value,
    // so it is asked afresh.
    if (newOwner.isEmpty())
        set(State::noBus);
    else
        query();
}

} // namespace platform::x11
