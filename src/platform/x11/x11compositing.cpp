#include "x11compositing.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

std::unique_ptr<X11Compositing> X11Compositing::create()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr);
    if (!reply) {
        xcb_disconnect(c);
        return nullptr;
    }
    const quint32 atom = reply->atom;
    std::free(reply);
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
    std::free(reply);
    return owned;
}

} // namespace platform
