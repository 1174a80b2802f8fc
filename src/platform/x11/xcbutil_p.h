#pragma once

#include <xcb/xcb.h>

#include <QByteArrayView>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

/// XCB replies and events are malloc'ed and must be freed by the caller.
template<typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

/// A connection of one's own to $DISPLAY, so that a blocking wait on it holds up
/// nobody else, with the root window of its default screen.
struct OwnConnection {
    xcb_connection_t *c = nullptr; ///< null when the display cannot be opened
    xcb_window_t root = 0;
    int screen = 0; ///< the default screen's number
};

inline OwnConnection openConnection()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.data) {
        xcb_disconnect(c);
        return {};
    }
    return {c, it.data->root, screenNumber};
}

/// The atom of `name`, interned; XCB_ATOM_NONE when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t *c, QByteArrayView name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace platform::x11
