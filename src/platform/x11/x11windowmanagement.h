#pragma once

#include "platform/windowmanagement.h"

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace platform {

/// The EWMH window manager of an X11 session (_NET_WM_DESKTOP, _NET_CURRENT_DESKTOP).
class X11WindowManagement final : public WindowManagement
{
public:
    /// _NET_WM_DESKTOP's value for "every workspace".
    static constexpr quint32 allWorkspaces = 0xFFFFFFFF;

    /// Null when there is no X display.
    static std::unique_ptr<X11WindowManagement> create();
    ~X11WindowManagement() override;

    void showOnAllWorkspaces(quintptr window) override;
    void moveToCurrentWorkspace(quintptr window) override;
    bool placesUtilityWindowsAsAsked() const override { return !m_centresFloating; }

    /// The workspace the user is on; nullopt when the window manager does not say.
    std::optional<quint32> currentWorkspace() const;
    /// The workspace the window manager shows `window` on (`allWorkspaces` for every
    /// one); nullopt when it is not managed or the window manager does not say.
    std::optional<quint32> workspaceOf(quintptr window) const;

private:
    X11WindowManagement(xcb_connection_t *connection, quint32 root);
    /// The window manager has taken the window in (ICCCM WM_STATE normal or iconic): it
    /// is shown, possibly on another workspace.
    bool isManaged(quint32 window) const;
    std::optional<quint32> cardinal(quint32 window, quint32 property) const;
    void requestWorkspace(quint32 window, quint32 workspace);

    xcb_connection_t *m_connection;
    quint32 m_root;
    quint32 m_desktopAtom;
    quint32 m_currentDesktopAtom;
    quint32 m_wmStateAtom;
    bool m_centresFloating = false;
};

} // namespace platform
