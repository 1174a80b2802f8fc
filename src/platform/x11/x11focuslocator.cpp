/*
 * Finds the frame and process of the active window and the position of the pointer by asking the X
 * server. One connection and its atoms are set up at construction and used by every query; without
 * a connection each query returns nothing. Positions arrive in X pixels and pass through the same
 * conversion to the application's screen space, so frame and pointer can be compared.
 */
#include "x11focuslocator.h"

#include "platform/screens.h"
#include "platform/atspi/nativegeometry.h"
#include "xcbutil_p.h"

#include <xcb/xcb.h>

#include <QCoreApplication>

namespace platform::x11 {

namespace {
/// In the application's screen space from X's pixels.
QRectF toScreenSpace(const QRectF &native)
{
    return Geometry::fromQt(NativeGeometry::toLogical(native), QtScreens().primaryHeight());
}
} // namespace

struct X11FocusLocator::Private {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindow = 0, frameExtents = 0, wmPid = 0;
    bool xwayland = false;

    Private()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        if (!c)
            return;
        root = own.root;
        activeWindow = internAtom(c, "_NET_ACTIVE_WINDOW");
        frameExtents = internAtom(c, "_NET_FRAME_EXTENTS");
        wmPid = internAtom(c, "_NET_WM_PID");
        const QByteArrayView name("XWAYLAND");
        Reply<xcb_query_extension_reply_t> ext(
            xcb_query_extension_reply(c, xcb_query_extension(c, uint16_t(name.size()), name.data()), nullptr));
        // Either sign of a Wayland session is enough. pointer() then gives no answer, since
        // Xwayland does not keep track of the pointer over native Wayland windows.
        xwayland = (ext && ext->present) || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    }
    ~Private()
    {
        if (c)
            xcb_disconnect(c);
    }

    /// Up to `count` 32-bit values of a property.
    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, int count)
    {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, uint32_t(count)), nullptr));
        QList<quint32> values;
        if (!r || r->format != 32)
            return values;
        // The length is in bytes, and the format check above makes each value four of them. The
        // values lie inside the reply, so they are copied before it is freed.
        const int n = xcb_get_property_value_length(r.get()) / 4;
        const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r.get()));
        for (int i = 0; i < n && i < count; ++i)
            values.append(v[i]);
        return values;
    }
};

X11FocusLocator::X11FocusLocator() : d(std::make_unique<Private>())
{
    NativeGeometry::follow();
}

X11FocusLocator::~X11FocusLocator() = default;

bool X11FocusLocator::isAvailable() const
{
    return d->c != nullptr;
}

std::optional<FocusedWindow> X11FocusLocator::focusedWindow()
{
    if (!d->c)
        return std::nullopt;
    const QList<quint32> active = d->cardinals(d->root, d->activeWindow, XCB_ATOM_WINDOW, 1);
    if (active.isEmpty() || active.first() == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_window_t window = active.first();
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(d->c, xcb_get_geometry(d->c, window), nullptr));
    // The window's own geometry is relative to its parent, often the window manager's frame, so
    // its corner is translated to the root window instead.
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(d->c, xcb_translate_coordinates(d->c, window, d->root, 0, 0), nullptr));
    if (!geometry || !origin)
        return std::nullopt;
    // left, right, top, bottom: what the window manager draws around the client.
    QList<quint32> extents = d->cardinals(window, d->frameExtents, XCB_ATOM_CARDINAL, 4);
    // A missing or incomplete property counts as no border.
    if (extents.size() != 4)
        extents = {0, 0, 0, 0};
    // A client of 800 by 600 at (100, 130) with extents 1, 1, 30, 1 gives a frame of 802 by 631 at
    // (99, 100). The extents are unsigned, and converting them to qreal keeps the subtraction from
    // wrapping below zero.
    const QRectF native(origin->dst_x - qreal(extents[0]), origin->dst_y - qreal(extents[2]),
                        geometry->width + qreal(extents[0]) + extents[1], geometry->height + qreal(extents[2]) + extents[3]);
    FocusedWindow focused;
    focused.frame = toScreenSpace(native);
    const QList<quint32> pid = d->cardinals(window, d->wmPid, XCB_ATOM_CARDINAL, 1);
    // 0 stands for a window that does not state its process.
    focused.pid = pid.isEmpty() ? 0 : qint64(pid.first());
    focused.isX11Client = true;
    return focused;
}

std::optional<QPointF> X11FocusLocator::pointer()
{
    if (!d->c || d->xwayland)
        return std::nullopt;
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(d->c, xcb_query_pointer(d->c, d->root), nullptr));
    // On another X screen the coordinates would not refer to this root window.
    if (!r || !r->same_screen)
        return std::nullopt;
    return Geometry::fromQt(NativeGeometry::toLogical(QPointF(r->root_x, r->root_y)), QtScreens().primaryHeight());
}

} // namespace platform::x11
