/*
 * Reports changes of the CLIPBOARD owner from a thread of its own. The constructor stores the
 * handler, connects and subscribes through XFixes, and starts the thread only if all that worked.
 * The thread then empties the event queue, calls the handler for each selection event and waits
 * for more until it is stopped or the connection fails.
 */
#include "x11clipboardwatcher.h"

#include "xcbthread_p.h"
#include "xcbutil_p.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

struct X11ClipboardWatcher::Private {
    Handler handler;
    xcb_connection_t *c = nullptr;
    uint8_t firstEvent = 0;
    XcbThread reader;

    bool connect()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        reader.adopt(c);
        if (!c)
            return false;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!ext || !ext->present)
            return false;
        firstEvent = ext->first_event;
        // XFixes expects the version to be negotiated before its other requests. The reply itself
        // is not needed.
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
        while (!reader.isStopping()) {
            // The queue is emptied before waiting, as events may already have been read along with
            // the reply in connect().
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                // The mask removes the bit that marks events sent by another client.
                if ((e->response_type & 0x7f) == firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                    auto *n = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(e);
                    handler(n->owner, n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER);
                }
                free(e);
            }
            if (xcb_connection_has_error(c))
                return;
            reader.wait();
        }
    }
};

X11ClipboardWatcher::X11ClipboardWatcher(Handler handler)
    : d(std::make_unique<Private>())
{
    d->handler = std::move(handler);
    if (d->connect())
        d->reader.start([this] { d->loop(); });
}

X11ClipboardWatcher::~X11ClipboardWatcher()
{
    // Stopped first, because loop() uses the handler and connection held in Private.
    d->reader.stop();
}

bool X11ClipboardWatcher::isWatching() const
{
    return d->reader.isRunning();
}

} // namespace platform::x11
