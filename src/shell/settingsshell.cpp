#include "settingsshell.h"

#include "updates/updates.h"

#include "appdelegate.h"
#include "loginitem.h"

#include "platform/globalkeys.h"
#include "platform/platform.h"
#include "settings/desktopshortcuts.h"
#include "settings/preferences.h"
#include "settings/window/settingswindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

bool AutostartSwitch::isEnabled() const
{
    return LoginItem::isEnabled();
}

void AutostartSwitch::set(bool enabled)
{
    LoginItem::set(enabled, QCoreApplication::applicationFilePath());
}

SettingsHooks platformSettingsHooks(platform::Platform &platform, AccessibilityTrust &trust, Updates::Updater &updater)
{
    SettingsHooks hooks;
    hooks.accessibility = &trust;
    hooks.loginItem = std::make_shared<AutostartSwitch>();
    hooks.checkForUpdates = [&updater] { updater.checkForUpdates(); };
    hooks.caretToolbarAvailable = [&platform] {
        return (platform.globalEvents->isAvailable() || platform.accessibilityEvents->isAvailable())
               && platform.session->isAvailable();
    };
    // Following the bus's events, the bar stands only where the application tells the
    // selection's place on the screen, which Wayland clients do not.
    hooks.caretToolbarOnlyWherePlaceKnown = [&platform] {
        return !platform.globalEvents->isAvailable() && !platform.accessibility->positionsAreOnScreen();
    };
    // A Wayland desktop decides whether an application may use the clipboard and press
    // keys: the Permissions page shows what the services can do there. An X11 session
    // restricts neither, and the page names neither.
    if (DesktopShortcuts::isWayland(DesktopShortcuts::Environment::fromProcess())) {
        hooks.clipboardAllowed = [&platform] { return platform.pasteboard->isAvailable(); };
        hooks.keysAllowed = [&platform] { return platform.keys->canPostKeys(); };
        // The Screenshot portal asks the user; Grant Access lifts an earlier refusal.
        hooks.screenCaptureAllowed = [&platform] { return platform.screenGrabber->isAvailable() && platform.screenGrabber->isPermitted(); };
        hooks.requestScreenCapture = [&platform] { platform.screenGrabber->openPermissionSettings(); };
    }
    if (const platform::KeyboardLayout *layout = platform.keyboardLayout.get(); layout && layout->isAvailable())
        hooks.baseKeysym = [layout](quint32 scanCode) { return layout->baseKeysym(scanCode); };
    return hooks;
}

SettingsShell::SettingsShell(AppDelegate &delegate, platform::Platform &platform, std::function<void()> beforeRelaunch,
                             QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_platform(platform)
    , m_beforeRelaunch(std::move(beforeRelaunch))
    // Whether switching it on reaches applications already running is the service's to say
    // (an AT-SPI bus reaches only those started afterwards).
    , m_trust(*platform.accessibility, platform.accessibility->trustReachesRunningApplications())
{
    QPointer<SettingsShell> self(this);
    m_delegate.setOpenSettings([self] {
        if (self)
            self->showSettings();
    });
}

SettingsShell::~SettingsShell()
{
    m_delegate.setOpenSettings({});
}

void SettingsShell::showSettings()
{
    if (!m_window) {
        SettingsHooks hooks = platformSettingsHooks(m_platform, m_trust, m_delegate.updater());
        AppDelegate *delegate = &m_delegate;
        hooks.applyShortcut = [delegate](ShortcutAction action, std::optional<Shortcut> shortcut) {
            return delegate->applyShortcut(action, shortcut);
        };
        // Recording releases the session's grabs as well: a grabbed combination goes to
        // the grab, not to the focused window, so the recorder would never see it.
        platform::GlobalKeys *keys = m_platform.globalKeys.get();
        hooks.pauseHotKeys = [delegate, keys](bool paused) {
            delegate->hotKeys().setPaused(paused);
            for (ShortcutAction action : ShortcutActions::all) {
                if (paused && keys)
                    keys->ungrab(ShortcutActions::hotKeyId(action));
                else if (!paused)
                    delegate->registerHotKey(action, Preferences::shortcut(action));
            }
        };
        hooks.relaunch = [this] {
            if (m_beforeRelaunch)
                m_beforeRelaunch();
            QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
            m_delegate.quit();
        };
        m_window = std::make_unique<SettingsWindow>(std::move(hooks));
    }
    m_window->showSettings();
}

QCoro::Task<void> SettingsShell::firstRunCheck()
{
    QPointer<SettingsShell> self(this);
    const bool trusted = m_trust.isOn() || !m_platform.accessibility->hasService();
    const bool open = co_await SettingsWindow::firstRunCheck(trusted);
    if (self && open)
        self->showSettings();
}
