/*
 * Tells whether a compositing manager runs by looking up the owner of one X selection. The factory
 * opens a private connection and interns the per-screen atom once; the object keeps both, so a
 * query costs a single round trip.
 */
#include "x11compositing.h"

#include "xcbutil_p.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

std::unique_ptr<X11Compositing> X11Compositing::create()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    const x11::OwnConnection own = x11::openConnection();
    if (!own.c)
        return nullptr;
    xcb_connection_t *c = own.c;
    const xcb_atom_t atom = x11::internAtom(c, "_NET_WM_CM_S" + QByteArray::number(own.screen));
    // The object owns the connection only once it is constructed, so this path closes it itself.
    if (atom == XCB_ATOM_NONE) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<X11Compositing>(new X11Compositing(c, atom));
}

X11Compositing::X11Compositing(xcb_connection_t *connection, quint32 selectionAtom)
    : m_connection(connection), m_atom(selectionAtom)
{
}

X11Compositing::~X11Compositing()
{
    xcb_disconnect(m_connection);
}

bool X11Compositing::isActive() const
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_atom), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    // The reply belongs to the caller, so the owner is read before it is freed.
    std::free(reply);
    return owned;
}

} // namespace platform
