/*
 * Turns XFixes notifications about the CLIPBOARD owner into handler calls on a dedicated thread.
 * The constructor connects and subscribes first and starts the thread only if that worked, which
 * is what isWatching() reports. The destructor raises the stop flag, wakes the loop through an
 * eventfd and joins it before closing the connection the loop uses.
 */
#include "x11clipboardwatcher.h"

#include "xcbutil_p.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <thread>

namespace platform::x11 {

struct X11ClipboardWatcher::Private {
    Handler handler;
    xcb_connection_t *c = nullptr;
    uint8_t firstEvent = 0;
    std::atomic<bool> stop{false};
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // written to end the loop
    std::thread thread;

    bool connect()
    {
        const OwnConnection own = openConnection();
        // Stored before the checks below, so the destructor closes the connection if one of them
        // fails.
        c = own.c;
        if (!c)
            return false;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present)
            return false;
        // The server assigns extension event numbers at run time, so the loop compares against
        // this base.
        firstEvent = ext->first_event;
        // XFixes expects a client to negotiate the version before its other requests; the reply
        // itself is not needed.
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        const xcb_atom_t clipboard = internAtom(c, "CLIPBOARD");
        if (clipboard == XCB_ATOM_NONE)
            return false;
        xcb_xfixes_select_selection_input(c, own.root, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        // A round trip: from here on every change is reported.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return true;
    }

    void loop()
    {
        pollfd p[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        while (!stop.load()) {
            // The queue is emptied before sleeping: xcb may already have read events off the
            // socket, and poll() would not wake for those.
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                // The mask drops the top bit, which marks events sent by another client.
                if ((e->response_type & 0x7f) == firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                    auto *n = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(e);
                    handler(n->owner, n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER);
                }
                free(e);
            }
            if (xcb_connection_has_error(c))
                return;
            // Sleeps until X or the stop request says something: no wake-ups when idle.
            ::poll(p, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 100);
        }
    }
};

X11ClipboardWatcher::X11ClipboardWatcher(Handler handler)
    : d(std::make_unique<Private>())
{
    // Set before the thread starts, because the loop reads it without a lock.
    d->handler = std::move(handler);
    if (d->connect())
        d->thread = std::thread([this] { d->loop(); });
}

X11ClipboardWatcher::~X11ClipboardWatcher()
{
    // Set before the wake-up, so the woken loop finds it. Without an eventfd the loop notices it
    // after at most 100 ms of polling.
    d->stop = true;
    // An eventfd takes writes of eight bytes, and a nonzero value makes it readable.
    if (d->wake >= 0)
        [[maybe_unused]] const ssize_t n = ::write(d->wake, "\1\0\0\0\0\0\0\0", 8);
    if (d->thread.joinable())
        d->thread.join();
    if (d->c)
        xcb_disconnect(d->c);
    if (d->wake >= 0)
        ::close(d->wake);
}

bool X11ClipboardWatcher::isWatching() const
{
    return d->thread.joinable();
}

} // namespace platform::x11
