#pragma once

#include "settings/window/accessibilitytrust.h"
#include "settings/window/settingshooks.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class AppDelegate;
class SettingsWindow;
namespace platform {
struct Platform;
}
namespace Updates {
class Updater;
}

/// The autostart entry of this program as the settings window's login-item switch.
class AutostartSwitch final : public LoginItemSwitch
{
public:
    bool isEnabled() const override;
    void set(bool enabled) override;
};

/// What the settings window needs of a platform: its accessibility switch and, where the
/// layout can be read, the base keysym of a key; and the updater's check. Both must
/// outlive the hooks.
SettingsHooks platformSettingsHooks(platform::Platform &platform, AccessibilityTrust &trust, Updates::Updater &updater);

/**
 * The tray application's settings window: made on its first opening and kept for the
 * life of the process, with the delegate's shortcuts and hot keys, the platform's
 * accessibility switch and the autostart entry. Becomes the delegate's "Settings…".
 */
class SettingsShell final : public QObject
{
    Q_OBJECT
public:
    /// `beforeRelaunch` runs before "Reopen Tavrin" starts the new copy (the single-
    /// instance name is given up there). The delegate and platform must outlive this.
    SettingsShell(AppDelegate &delegate, platform::Platform &platform, std::function<void()> beforeRelaunch,
                  QObject *parent = nullptr);
    ~SettingsShell() override;

    void showSettings();
    /// The window once it has been opened; null before.
    SettingsWindow *window() const { return m_window.get(); }
    /// Opens the window at launch when the current provider has no key or accessibility
    /// is off (a session without an accessibility service counts as on: nothing to grant).
    QCoro::Task<void> firstRunCheck();

private:
    AppDelegate &m_delegate;
    platform::Platform &m_platform;
    std::function<void()> m_beforeRelaunch;
    AccessibilityTrust m_trust;
    std::unique_ptr<SettingsWindow> m_window;
};
