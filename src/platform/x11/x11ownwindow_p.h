#pragma once

#include "xcbutil_p.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace platform::x11 {

/// The child of the root window that holds `window` (the window manager's frame, or the
/// window itself when it is unmanaged); 0 when the tree cannot be read.
inline xcb_window_t rootChildOf(xcb_connection_t *c, xcb_window_t window, xcb_window_t root)
{
    xcb_window_t current = window;
    for (int depth = 0; depth < 32; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return 0;
}

/// Whether `child`, a child of the root window, holds one of this process's visible
/// windows. Main thread.
inline bool isOwnRootChild(xcb_connection_t *c, xcb_window_t root, xcb_window_t child)
{
    if (child == XCB_WINDOW_NONE || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible() || !w->handle())
            continue;
        const auto id = static_cast<xcb_window_t>(w->winId());
        if (id == child || rootChildOf(c, id, root) == child)
            return true;
    }
    return false;
}

/// Whether the top-level window under the pointer is one of this process's visible
/// windows. Main thread.
inline bool pointerOverOwnWindow(xcb_connection_t *c, xcb_window_t root)
{
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
    return pointer && isOwnRootChild(c, root, pointer->child);
}

} // namespace platform::x11
