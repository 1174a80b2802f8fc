#pragma once

#include <QtGlobal>

namespace platform {

/// How the desktop's window manager treats the application's floating windows.
class WindowManagement
{
public:
    WindowManagement() = default;
    virtual ~WindowManagement() = default;
    WindowManagement(const WindowManagement &) = delete;
    WindowManagement &operator=(const WindowManagement &) = delete;

    /// Puts the top-level window with native id `window` on every workspace, so that it
    /// stays with the user when they switch. Call it before the window is first shown;
    /// it also works on a shown window where the window manager allows.
    virtual void showOnAllWorkspaces(quintptr window) = 0;
};

} // namespace platform
