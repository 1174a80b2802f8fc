#pragma once

#include "platform/windowmanagement.h"

#include <memory>

struct xcb_connection_t;

namespace platform {

/// The EWMH window manager of an X11 session (_NET_WM_DESKTOP).
class X11WindowManagement final : public WindowManagement
{
public:
    /// Null when there is no X display.
    static std::unique_ptr<X11WindowManagement> create();
    ~X11WindowManagement() override;

    void showOnAllWorkspaces(quintptr window) override;

private:
    X11WindowManagement(xcb_connection_t *connection, quint32 root, quint32 desktopAtom);

    xcb_connection_t *m_connection;
    quint32 m_root;
    quint32 m_desktopAtom;
};

} // namespace platform
