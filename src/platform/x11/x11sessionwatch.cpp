/*
 * Keeps the frontmost application as a cached value, refreshed when the active-window property of
 * the X root window changes. A socket notifier calls drain(), which empties the event queue and
 * then asks the workspace at most once, however many changes were queued. Process ends and
 * accessibility trust are left to other objects.
 */
#include "x11sessionwatch.h"

#include "xcbutil_p.h"

#include "platform/accessibility.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>


#include <cstdlib>

namespace platform::x11 {

X11SessionWatch::X11SessionWatch(const Workspace &workspace, const Accessibility &accessibility, QObject *parent)
    : QObject(parent), m_workspace(workspace), m_accessibility(accessibility)
{
    const OwnConnection own = openConnection();
    m_connection = own.c;
    if (m_connection) {
        m_activeWindowAtom = internAtom(m_connection, "_NET_ACTIVE_WINDOW");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, own.root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    }
    // Events report only changes, so the starting value is asked for here; without a connection it
    // is never refreshed.
    m_front = m_workspace.frontmostApplication();
}

X11SessionWatch::~X11SessionWatch()
{
    // The notifier goes first, as it watches the descriptor that xcb_disconnect closes.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11SessionWatch::isAccessibilityTrusted() const
{
    return m_accessibility.isProcessTrusted(); // a watched value there, no bus call
}

void X11SessionWatch::drain()
{
    // A broken connection's socket can stay readable, which would call this again and again;
    // m_front keeps its last value.
    if (xcb_connection_has_error(m_connection)) {
        m_notifier->setEnabled(false);
        return;
    }
    bool activeChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
            && reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == m_activeWindowAtom)
            activeChanged = true;
        std::free(event);
    }
    if (activeChanged)
        m_front = m_workspace.frontmostApplication();
}

void X11SessionWatch::watchTermination(qint64 pid)
{
    m_ended.watch(pid);
}

} // namespace platform::x11
