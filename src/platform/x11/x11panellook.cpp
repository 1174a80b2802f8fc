#include "x11panellook.h"

#include "x11xsettings.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <gio/gio.h>

namespace platform::x11 {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString shellService = QStringLiteral("org.gnome.Shell");
const QString xfconfService = QStringLiteral("org.xfce.Xfconf");
const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");
const QString panelChannel = QStringLiteral("xfce4-panel");
const QString darkModeProperty = QStringLiteral("/panels/dark-mode");

/// Unwraps variants in variants (the portal's Read answers one more level than asked).
QVariant unwrap(QVariant v)
{
    for (int i = 0; i < 4; ++i) {
        if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument arg = v.value<QDBusArgument>();
            if (arg.currentType() != QDBusArgument::VariantType)
                break;
            QDBusVariant inner;
            arg >> inner;
            v = inner.variant();
        } else
            break;
    }
    return v;
}

bool registered(const QString &service)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

} // namespace

PanelTone panelTone(const PanelHints &hints)
{
    if (hints.gnomeShell || hints.xfcePanelDark)
        return PanelTone::dark;
    if (hints.themeName.contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return PanelTone::dark;
    if (hints.colorScheme == 1)
        return PanelTone::dark;
    if (hints.colorScheme == 2 || !hints.themeName.isEmpty())
        return PanelTone::light;
    return PanelTone::unknown;
}

QString describe(const PanelHints &hints)
{
    return QStringLiteral("theme \"%1\", colour scheme %2%3%4")
        .arg(hints.themeName)
        .arg(hints.colorScheme)
        .arg(hints.gnomeShell ? QStringLiteral(", GNOME Shell") : QString(),
             hints.xfcePanelDark ? QStringLiteral(", Xfce panel dark mode") : QString());
}

X11PanelLook::X11PanelLook(QObject *parent)
    : PanelLook(parent)
    , m_xsettings(std::make_unique<XSettings>())
{
    connect(m_xsettings.get(), &XSettings::changed, this, &X11PanelLook::update);

    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr) {
        if (g_settings_schema_has_key(schema, "color-scheme")) {
            m_interface = g_settings_new_full(schema, nullptr, nullptr);
            g_signal_connect(m_interface, "changed::color-scheme", G_CALLBACK(&X11PanelLook::onGSettingsChanged), this);
        }
        g_settings_schema_unref(schema);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_services = new QDBusServiceWatcher(this);
        m_services->setConnection(bus);
        m_services->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        m_services->setWatchedServices({portalService, shellService, xfconfService});
        connect(m_services, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &service, const QString &, const QString &owner) {
            if (service == portalService) {
                m_portalScheme = -1;
                if (!owner.isEmpty())
                    readPortal();
            } else if (service == xfconfService) {
                m_xfceDark = false;
                if (!owner.isEmpty())
                    readXfconf();
            }
            update();
        });
        bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
        bus.connect(xfconfService, xfconfPath, xfconfService, QStringLiteral("PropertyChanged"), this,
                    SLOT(onXfconfPropertyChanged(QString, QString, QDBusVariant)));
        // Neither is started from here: a desktop that has them runs them already.
        if (registered(portalService))
            readPortal();
        if (registered(xfconfService))
            readXfconf();
    }
    update();
}

X11PanelLook::~X11PanelLook()
{
    if (m_interface) {
        g_signal_handlers_disconnect_by_data(m_interface, this);
        g_object_unref(m_interface);
    }
}

void X11PanelLook::onGSettingsChanged(GSettings *, char *, void *self)
{
    static_cast<X11PanelLook *>(self)->update();
}

void X11PanelLook::readPortal()
{
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    read.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            bool ok = false;
            const int scheme = unwrap(reply.arguments().constFirst()).toInt(&ok);
            m_portalScheme = ok ? scheme : -1;
            update();
        }
    });
}

void X11PanelLook::readXfconf()
{
    QDBusMessage get = QDBusMessage::createMethodCall(xfconfService, xfconfPath, xfconfService, QStringLiteral("GetProperty"));
    get << panelChannel << darkModeProperty;
    get.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error is the usual answer: the property is unset while dark mode was never on.
        m_xfceDark = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && unwrap(reply.arguments().constFirst()).toBool();
        update();
    });
}

void X11PanelLook::onPortalSettingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space != appearance || key != colorSchemeKey)
        return;
    bool ok = false;
    const int scheme = unwrap(value.variant()).toInt(&ok);
    m_portalScheme = ok ? scheme : -1;
    update();
}

void X11PanelLook::onXfconfPropertyChanged(const QString &channel, const QString &property, const QDBusVariant &value)
{
    if (channel != panelChannel || property != darkModeProperty)
        return;
    m_xfceDark = unwrap(value.variant()).toBool();
    update();
}

void X11PanelLook::update()
{
    PanelHints hints;
    hints.gnomeShell = registered(shellService);
    hints.xfcePanelDark = m_xfceDark;
    hints.themeName = m_xsettings->value("Net/ThemeName").toString();
    if (m_portalScheme >= 0) {
        hints.colorScheme = m_portalScheme;
    } else if (m_interface) {
        gchar *scheme = g_settings_get_string(m_interface, "color-scheme");
        const QByteArray s(scheme ? scheme : "");
        g_free(scheme);
        hints.colorScheme = s == "prefer-dark" ? 1 : s == "prefer-light" ? 2 : 0;
    }
    if (hints == m_hints)
        return;
    m_hints = hints;
    Q_EMIT changed();
}

} // namespace platform::x11
