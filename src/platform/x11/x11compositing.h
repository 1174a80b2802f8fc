#pragma once

#include "platform/compositing.h"

#include <QtGlobal>

#include <memory>

struct xcb_connection_t;

namespace platform {

/// A compositing manager is running when the `_NET_WM_CM_S<screen>` selection has an
/// owner (the EWMH rule), asked on a connection of its own.
class X11Compositing final : public Compositing
{
public:
    /// Absent without an X display.
    static std::unique_ptr<X11Compositing> create();
    ~X11Compositing() override;

    bool isActive() const override;

private:
    X11Compositing(xcb_connection_t *connection, quint32 selectionAtom);
    xcb_connection_t *m_connection;
    quint32 m_atom;
};

} // namespace platform
