#pragma once

#include <QtGlobal>

namespace platform {

/// How the desktop's window manager treats the application's windows across workspaces.
class WindowManagement
{
public:
    WindowManagement() = default;
    virtual ~WindowManagement() = default;
    WindowManagement(const WindowManagement &) = delete;
    WindowManagement &operator=(const WindowManagement &) = delete;

    /// Puts the top-level window with native id `window` on every workspace, so that it
    /// stays with the user when they switch. Only a window the window manager already
    /// shows can be asked: call it once the window is exposed. Before that the window
    /// manager puts a new window on the workspace the user is on, and asking then is
    /// read differently by each (one puts the window on its last workspace, another
    /// ignores it for a utility window). Does nothing for a window not shown.
    virtual void showOnAllWorkspaces(quintptr window) = 0;

    /// Moves a shown top-level window that is on another workspace to the one the user
    /// is on, so that raising it shows it here instead of switching the user away or
    /// only flagging it. A window on every workspace, or not shown, is left alone.
    virtual void moveToCurrentWorkspace(quintptr window) = 0;

    /// Whether the window manager puts a floating utility window (the card) where the
    /// application asks. False where it places new floating windows itself (wlroots'
    /// Xwayland window manager centres them): such a window then goes past the window
    /// manager (override-redirect), which places it as asked and, on wlroots, gives it
    /// the keyboard while it is shown.
    virtual bool placesUtilityWindowsAsAsked() const { return true; }

    /// Whether a window manager answers at all.
    virtual bool isAvailable() const { return true; }

    /// The instance the application's ordinary windows (settings, About, the update
    /// windows) use; null when none was set (no window manager to ask).
    static WindowManagement *shared();
    /// Not owned; clear it before the instance goes.
    static void setShared(WindowManagement *windowManagement);
};

/// No window manager to ask: every window stays where the session puts it.
class NullWindowManagement final : public WindowManagement
{
public:
    void showOnAllWorkspaces(quintptr) override {}
    void moveToCurrentWorkspace(quintptr) override {}
    bool isAvailable() const override { return false; }
};

} // namespace platform
