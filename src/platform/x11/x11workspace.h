#pragma once

#include "platform/workspace.h"

#include <memory>

namespace platform::x11 {

/// The frontmost application from the window manager's EWMH properties: the window in
/// _NET_ACTIVE_WINDOW, its _NET_WM_PID, and as identifier the toolkit's application id
/// (_GTK_APPLICATION_ID, the desktop file id) or else the class part of WM_CLASS.
/// Its own X connection; any thread.
class X11Workspace final : public Workspace
{
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() const override;
    bool canActivate() const override;
    /// A _NET_ACTIVE_WINDOW client message to the root window, as a pager sends it.
    bool activate(const RunningApplication &application) override;
    bool isRunning(const RunningApplication &application) const override;
    bool openAccessibilitySettings() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
