#pragma once

#include "run/controller.h"
#include "settings/hotkeys.h"

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QMenu;
class QSystemTrayIcon;
class TextBridge;
class TrayMenu;
namespace Updates {
class Updater;
}
namespace platform {
struct Platform;
}

/**
 * Ties the application together for the life of the process: runs the launch sequence,
 * owns the tray icon with its menu, turns menu choices and global shortcuts into runs of
 * the run controller, and applies new shortcuts. Main thread only.
 */
class AppDelegate final : public QObject
{
    Q_OBJECT
public:
    /// The platform, the bridge, the controller and the updater must outlive the delegate.
    AppDelegate(platform::Platform &platform, TextBridge &bridge, Controller &controller, Updates::Updater &updater,
                QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The launch sequence; call once, with the event loop about to run.
    void applicationDidFinishLaunching();
    /// Its two halves: up to the status icon shown, then the rest. The application runs
    /// the second from its event loop, so the icon's request reaches the tray first.
    void launchUntilIconShown();
    void finishLaunching();
    /// The status item, idle icon and tool tip set, already shown: a launch puts it up
    /// before making its desktop connections and hands it over with `adoptStatusItem`.
    static std::unique_ptr<QSystemTrayIcon> createStatusItem();
    /// Takes `item` as the status item; `launchUntilIconShown()` then makes no other.
    void adoptStatusItem(std::unique_ptr<QSystemTrayIcon> item);

    /// Translate the selection of the frontmost application: a read of read-only text,
    /// else a translate.
    void translateFrontmost();
    bool registerHotKey(ShortcutAction action, const Shortcut &shortcut);
    ShortcutResult applyShortcut(ShortcutAction action, const std::optional<Shortcut> &shortcut);

    void showAbout();
    /// What another launch of the application asks for: the settings window.
    void reopen();
    /// Shows the settings window (the About dialog until there is one).
    void openSettings();
    /// The settings window's hook; empty shows the About dialog.
    void setOpenSettings(std::function<void()> openSettings);

    /// Ends the application; a second request while one is in progress does nothing.
    void quit();

    Controller &controller() { return *m_controller; }
    TextBridge &bridge() { return *m_bridge; }
    HotKeys &hotKeys() { return *m_hotKeys; }
    Updates::Updater &updater() { return m_updater; }
    /// Makes the waits of the runs, the bridge and the menu (real time by default); before
    /// the launch.
    void setSleeper(Clock::Sleeper sleep);
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *statusMenu() const { return m_menu.get(); }
    /// The same menu as the application's own window, for the clicks a tray hands over.
    QMenu *popupMenu() const { return m_popup.get(); }
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void quitRequested();
    /// The tray icon was (re)drawn; `busy` tells which variant.
    void iconChanged(bool busy);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> callback(ShortcutAction action);
    void updateIcon();
    /// The icon's colour: the panel's pixels around the icon where they can be seen (an
    /// embedded icon), else the look the desktop announces, else the palette.
    QColor iconInk() const;
    void panelLookChanged();
    void showMenuAtPointer();
    void nameTrayWindows();
    void samplePanel();

    platform::Platform &m_platform;
    Updates::Updater &m_updater;
    Clock::Sleeper m_sleep = Clock::sleep;
    TextBridge *m_bridge;
    Controller *m_controller;
    std::unique_ptr<HotKeys> m_hotKeys;
    std::unique_ptr<QMenu> m_menu;
    TrayMenu *m_trayMenu = nullptr;
    /// The same menu as a window of ours, for the clicks a host hands to the application
    /// (Activate, ContextMenu, SecondaryActivate): once exported, a menu shows only through
    /// the host, and popping it up does nothing.
    std::unique_ptr<QMenu> m_popup;
    TrayMenu *m_popupMenu = nullptr;
    QSystemTrayIcon *m_statusItem = nullptr;
    QPointer<QDialog> m_about;
    std::function<void()> m_openSettings;
    std::optional<QColor> m_panelInk;
    bool m_busy = false;
    bool m_quitting = false;
};
