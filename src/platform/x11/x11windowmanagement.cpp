#include "x11windowmanagement.h"

#include "xcbutil_p.h"

namespace platform {

namespace {
// _NET_WM_DESKTOP's value for "all desktops".
constexpr quint32 kAllDesktops = 0xFFFFFFFF;
// Source indication of EWMH client messages: a normal application.
constexpr quint32 kSourceApplication = 1;
} // namespace

std::unique_ptr<X11WindowManagement> X11WindowManagement::create()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    const x11::OwnConnection own = x11::openConnection();
    if (!own.c)
        return nullptr;
    const xcb_atom_t desktop = x11::internAtom(own.c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) {
        xcb_disconnect(own.c);
        return nullptr;
    }
    return std::unique_ptr<X11WindowManagement>(new X11WindowManagement(own.c, own.root, desktop));
}

X11WindowManagement::X11WindowManagement(xcb_connection_t *connection, quint32 root, quint32 desktopAtom)
    : m_connection(connection), m_root(root), m_desktopAtom(desktopAtom)
{
}

X11WindowManagement::~X11WindowManagement()
{
    xcb_disconnect(m_connection);
}

void X11WindowManagement::showOnAllWorkspaces(quintptr window)
{
    if (!window || xcb_connection_has_error(m_connection))
        return;
    const auto id = xcb_window_t(window);
    // Read by the window manager when it maps the window...
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, id, m_desktopAtom, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    // ...and the request it honours for a window already mapped.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = m_desktopAtom;
    message.data.data32[0] = kAllDesktops;
    message.data.data32[1] = kSourceApplication;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(m_connection);
}

} // namespace platform
