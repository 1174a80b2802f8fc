#include "x11windowmanagement.h"

#include "xcbutil_p.h"

#include <QGuiApplication>

namespace platform {

namespace {
// Source indication of EWMH client messages: a normal application.
constexpr quint32 kSourceApplication = 1;
// ICCCM WM_STATE: the window manager has let the window go.
constexpr quint32 kWithdrawnState = 0;
} // namespace

std::unique_ptr<X11WindowManagement> X11WindowManagement::create()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    const x11::OwnConnection own = x11::openConnection();
    if (!own.c)
        return nullptr;
    return std::unique_ptr<X11WindowManagement>(new X11WindowManagement(own.c, own.root));
}

X11WindowManagement::X11WindowManagement(xcb_connection_t *connection, quint32 root)
    : m_connection(connection)
    , m_root(root)
    , m_desktopAtom(x11::internAtom(connection, "_NET_WM_DESKTOP"))
    , m_currentDesktopAtom(x11::internAtom(connection, "_NET_CURRENT_DESKTOP"))
    , m_wmStateAtom(x11::internAtom(connection, "WM_STATE"))
{
    // The window manager names itself on its check window (EWMH). wlroots' (sway and the
    // other wlroots compositors, on Xwayland) centres every new floating window.
    const std::optional<quint32> check = cardinal(root, x11::internAtom(connection, "_NET_SUPPORTING_WM_CHECK"));
    if (check && *check) {
        const xcb_atom_t name = x11::internAtom(connection, "_NET_WM_NAME");
        x11::Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, *check, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
        if (reply) {
            const QByteArray wm(static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
            m_centresFloating = wm == "wlroots wm";
        }
    }
}

X11WindowManagement::~X11WindowManagement()
{
    xcb_disconnect(m_connection);
}

std::optional<quint32> X11WindowManagement::cardinal(quint32 window, quint32 property) const
{
    if (!window || property == XCB_ATOM_NONE || xcb_connection_has_error(m_connection))
        return std::nullopt;
    x11::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

bool X11WindowManagement::isManaged(quint32 window) const
{
    const std::optional<quint32> state = cardinal(window, m_wmStateAtom);
    return state && *state != kWithdrawnState;
}

std::optional<quint32> X11WindowManagement::currentWorkspace() const
{
    return cardinal(m_root, m_currentDesktopAtom);
}

std::optional<quint32> X11WindowManagement::workspaceOf(quintptr window) const
{
    if (!isManaged(quint32(window)))
        return std::nullopt;
    return cardinal(quint32(window), m_desktopAtom);
}

void X11WindowManagement::requestWorkspace(quint32 window, quint32 workspace)
{
    // The request a window manager honours for a window it manages; the property is its
    // own to write. Sent on the toolkit's connection where there is one, so that it
    // reaches the window manager before the raise and activation that follow it there:
    // activated first, a window on another workspace takes the user to it.
    xcb_connection_t *connection = m_connection;
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr; x11 && x11->connection())
        connection = x11->connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_desktopAtom;
    message.data.data32[0] = workspace;
    message.data.data32[1] = kSourceApplication;
    xcb_send_event(connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

void X11WindowManagement::showOnAllWorkspaces(quintptr window)
{
    if (m_desktopAtom == XCB_ATOM_NONE || !isManaged(quint32(window)))
        return;
    if (cardinal(quint32(window), m_desktopAtom) == allWorkspaces)
        return;
    requestWorkspace(quint32(window), allWorkspaces);
}

void X11WindowManagement::moveToCurrentWorkspace(quintptr window)
{
    if (m_desktopAtom == XCB_ATOM_NONE || !isManaged(quint32(window)))
        return;
    const std::optional<quint32> current = currentWorkspace();
    const std::optional<quint32> on = cardinal(quint32(window), m_desktopAtom);
    if (!current || !on || *on == allWorkspaces || *on == *current)
        return;
    requestWorkspace(quint32(window), *current);
}

} // namespace platform
