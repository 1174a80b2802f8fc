/*
 * Turns XInput raw button presses on the root window into calls to the registered handlers. The
 * socket notifier runs drain(), which empties the event queue first and then passes the collected
 * presses to deliver(); that one drops wheel steps and presses over this process's own windows.
 * The handler map doubles as the switch for the event selection: the first add() turns it on, and
 * the remove() that empties the map turns it off.
 */
#include "x11mousedownmonitor.h"

#include "x11ownwindow_p.h"
#include "xinpututil_p.h"

#include "platform/screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <vector>

namespace platform {

using x11::Reply;

std::unique_ptr<X11MouseDownMonitor> X11MouseDownMonitor::create(QObject *parent)
{
    const std::optional<x11::XInputConnection> xi = x11::openXInputConnection();
    if (!xi)
        return nullptr;
    // Plain `new` because the constructor is private, out of std::make_unique's reach. The monitor
    // takes over the connection and disconnects it in its destructor.
    return std::unique_ptr<X11MouseDownMonitor>(new X11MouseDownMonitor(xi->own.c, xi->own.root, xi->opcode, parent));
}

X11MouseDownMonitor::X11MouseDownMonitor(xcb_connection_t *connection, quint32 root, quint8 xinputOpcode, QObject *parent)
    : QObject(parent), m_connection(connection), m_root(root), m_xinputOpcode(xinputOpcode)
{
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

X11MouseDownMonitor::~X11MouseDownMonitor()
{
    // The notifier goes first: xcb_disconnect() closes the descriptor it watches.
    delete m_notifier;
    xcb_disconnect(m_connection);
}

std::optional<MouseDownMonitor::Handle> X11MouseDownMonitor::add(Handler handler)
{
    if (xcb_connection_has_error(m_connection))
        return std::nullopt;
    const Handle handle = m_nextHandle++;
    m_handlers.emplace(handle, std::move(handler));
    // Only the step from none to one handler sends a request; a second handler shares the
    // selection already made.
    if (m_handlers.size() == 1)
        selectRawPresses(true);
    return handle;
}

void X11MouseDownMonitor::remove(Handle handle)
{
    // erase() returns 0 for an unknown handle, so removing one twice sends no second request.
    if (m_handlers.erase(handle) && m_handlers.empty())
        selectRawPresses(false);
}

void X11MouseDownMonitor::selectRawPresses(bool on)
{
    // Only while someone listens: raw events wake this process for every click.
    struct {
        // The request expects the mask words directly behind this header; the 1 in its initializer
        // announces one 32-bit word. A mask of 0 deselects.
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_input_xi_select_events(m_connection, m_root, 1, &mask.head);
    xcb_flush(m_connection);
}

void X11MouseDownMonitor::drain()
{
    // Replies awaited while handling one event may queue further events; take them all.
    if (xcb_connection_has_error(m_connection)) {
        // The X server went away: the socket stays readable forever, stop listening.
        m_notifier->setEnabled(false);
        return;
    }
    // Collected before delivery, because deliver() waits for replies on this same connection and
    // runs handlers that may call add() or remove().
    std::vector<quint32> presses;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The mask strips the top bit, which marks events sent by another client with SendEvent.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
            if (ge->extension == m_xinputOpcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                presses.push_back(reinterpret_cast<xcb_input_raw_button_press_event_t *>(event)->detail);
        }
        std::free(event);
    }
    for (quint32 detail : presses)
        deliver(detail);
}

void X11MouseDownMonitor::deliver(quint32 detail)
{
    MouseButton button;
    switch (detail) {
    case 1: button = MouseButton::Left; break;
    case 3: button = MouseButton::Right; break;
    case 4: case 5: case 6: case 7: return; // wheel steps are not presses
    default: button = MouseButton::Other; break;
    }
    if (m_handlers.empty() || pointerOverOwnWindow())
        return;
    MouseDownEvent event;
    event.button = button;
    // Without a primary screen the event keeps its default location and is still delivered.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        event.location = Geometry::fromQt(QPointF(QCursor::pos()), primary->geometry().height());
    // A handler may remove itself or others.
    std::vector<Handler> handlers;
    for (const auto &[handle, handler] : m_handlers)
        handlers.push_back(handler);
    for (const Handler &handler : handlers)
        handler(event);
    // Handlers may have made requests whose replies queued more events.
    if (xcb_connection_has_error(m_connection) == 0)
        QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

bool X11MouseDownMonitor::pointerOverOwnWindow()
{
    return x11::pointerOverOwnWindow(m_connection, m_root);
}

} // namespace platform
