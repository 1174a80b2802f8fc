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
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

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
const QString dconfWriterPath = QStringLiteral("/ca/desrt/dconf/Writer/user");
const QString dconfWriter = QStringLiteral("ca.desrt.dconf.Writer");
const QString gnomeSchemeKey = QStringLiteral("/org/gnome/desktop/interface/color-scheme");
constexpr std::chrono::seconds readPatience{10};

/// GNOME's `color-scheme` value as `PanelHints::colorScheme`.
int gnomeScheme(const QByteArray &value)
{
    return value == "prefer-dark" ? 1 : value == "prefer-light" ? 2 : 0;
}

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

    // GNOME's key is asked of the gsettings tool and followed through the dconf writer's
    // signal on our own bus connection: GSettings in this process would keep a second bus
    // connection and three threads of its own for as long as it runs, for one key.
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_gsettingsTool = bus.isConnected() ? QStandardPaths::findExecutable(QStringLiteral("gsettings")) : QString();
    if (!m_gsettingsTool.isEmpty()) {
        bus.connect(QString(), dconfWriterPath, dconfWriter, QStringLiteral("Notify"), this,
                    SLOT(onDconfNotify(QString, QStringList, QString)));
        // From the event loop: the tool starts after the icon has gone up.
        QMetaObject::invokeMethod(this, &X11PanelLook::readGnomeScheme, Qt::QueuedConnection);
    } else {
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        if (GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr) {
            if (g_settings_schema_has_key(schema, "color-scheme")) {
                m_interface = g_settings_new_full(schema, nullptr, nullptr);
                g_signal_connect(m_interface, "changed::color-scheme", G_CALLBACK(&X11PanelLook::onGSettingsChanged), this);
            }
            g_settings_schema_unref(schema);
        }
    }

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
    if (m_gnomeRead) {
        m_gnomeRead->disconnect(this);
        m_gnomeRead->kill();
        m_gnomeRead->waitForFinished(1000);
    }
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

void X11PanelLook::readGnomeScheme()
{
    if (m_gnomeRead) {
        // Asked again once the answer under way is in: it may predate the change.
        m_gnomeReadAgain = true;
        return;
    }
    m_gnomeRead = new QProcess(this);
    m_gnomeRead->setProcessChannelMode(QProcess::SeparateChannels);
    m_gnomeRead->setStandardInputFile(QProcess::nullDevice());
    connect(m_gnomeRead, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        QProcess *read = std::exchange(m_gnomeRead, nullptr);
        read->deleteLater();
        // No schema or no key: the tool says so and fails; there is no preference then.
        QByteArray value = read->readAllStandardOutput().trimmed();
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\''))
            value = value.mid(1, value.size() - 2);
        // One that crashed or hung said nothing: what was known stays.
        if (status == QProcess::NormalExit)
            m_gnomeScheme = code == 0 ? gnomeScheme(value) : 0;
        update();
        if (std::exchange(m_gnomeReadAgain, false))
            readGnomeScheme();
    });
    connect(m_gnomeRead, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_gnomeRead->deleteLater();
        m_gnomeRead = nullptr;
        m_gnomeReadAgain = false;
    });
    m_gnomeRead->start(m_gsettingsTool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    // A tool that hangs counts as no answer, and the next change asks again. The timer
    // goes with the process: a single-shot timer would still wake the idle application.
    auto *patience = new QTimer(m_gnomeRead);
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, m_gnomeRead, &QProcess::kill);
    patience->start(readPatience);
}

void X11PanelLook::onDconfNotify(const QString &prefix, const QStringList &changes, const QString &)
{
    // The paths written are the prefix itself or the prefix followed by each change; a
    // path ending in a slash stands for everything below it (a reset of a folder).
    const auto covers = [](const QString &path) {
        return path == gnomeSchemeKey || (path.endsWith(QLatin1Char('/')) && gnomeSchemeKey.startsWith(path));
    };
    bool ours = changes.isEmpty() && covers(prefix);
    for (const QString &change : changes)
        ours = ours || covers(prefix + change);
    if (ours)
        readGnomeScheme();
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
        hints.colorScheme = gnomeScheme(QByteArray(scheme ? scheme : ""));
        g_free(scheme);
    } else {
        hints.colorScheme = m_gnomeScheme;
    }
    if (hints == m_hints)
        return;
    m_hints = hints;
    Q_EMIT changed();
}

} // namespace platform::x11
