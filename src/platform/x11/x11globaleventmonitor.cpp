#include "x11globaleventmonitor.h"

#include "platform/atspi/nativegeometry.h"
#include "x11ownwindow_p.h"
#include "xcbthread_p.h"
#include "xinpututil_p.h"

#include "platform/screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

using x11::Reply;

/// The keys a listener may ask about, in macOS numbering; everything else stays unnamed.
quint16 monitoredKeyCode(xcb_keysym_t sym)
{
    // handleKey() looks symbols up in column 0, where keypad keys usually carry their navigation
    // symbols, so both variants lead to one code: XK_Left and XK_KP_Left give 123.
    switch (sym) {
    case XK_a: case XK_A: return 0;
    case XK_Left: case XK_KP_Left: return 123;
    case XK_Right: case XK_KP_Right: return 124;
    case XK_Down: case XK_KP_Down: return 125;
    case XK_Up: case XK_KP_Up: return 126;
    case XK_Home: case XK_KP_Home: return 115;
    case XK_Prior: case XK_KP_Prior: return 116;
    case XK_End: case XK_KP_End: return 119;
    case XK_Next: case XK_KP_Next: return 121;
    default: return GlobalEvent::unmapped;
    }
}

/// The modifier a modifier key stands for, as Qt maps them on macOS: Ctrl is ⌘.
Modifiers modifierOf(xcb_keysym_t sym)
{
    switch (sym) {
    case XK_Shift_L: case XK_Shift_R: return Modifier::Shift;
    case XK_Control_L: case XK_Control_R: return Modifier::Command;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return Modifier::Option;
    case XK_Super_L: case XK_Super_R: return Modifier::Control;
    default: return Modifier::None;
    }
}

Modifiers modifiersOfMask(quint16 mask)
{
    Modifiers m;
    if (mask & XCB_MOD_MASK_SHIFT)
        m |= Modifier::Shift;
    if (mask & XCB_MOD_MASK_CONTROL)
        m |= Modifier::Command;
    if (mask & XCB_MOD_MASK_1)
        m |= Modifier::Option;
    if (mask & XCB_MOD_MASK_4)
        m |= Modifier::Control;
    return m;
}

// Screen space of a pointer position in X's pixels.
QPointF pointerLocation(QPointF native)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? Geometry::fromQt(x11::NativeGeometry::toLogical(native), primary->geometry().height()) : QPointF();
}

// Whether `window` is one of this process's visible top-level windows. Main thread.
bool ownsWindow(quint32 window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QGuiApplication::focusWindow() != nullptr;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible() && w->handle() && static_cast<quint32>(w->winId()) == window)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<X11GlobalEventMonitor> X11GlobalEventMonitor::create(QObject *parent)
{
    const std::optional<x11::XInputConnection> xi = x11::openXInputConnection();
    if (!xi)
        return nullptr;
    // From here the monitor owns the connection and closes it in its destructor.
    return std::unique_ptr<X11GlobalEventMonitor>(new X11GlobalEventMonitor(xi->own.c, xi->own.root, xi->opcode, parent));
}

X11GlobalEventMonitor::X11GlobalEventMonitor(xcb_connection_t *connection, quint32 root, quint8 xinputOpcode, QObject *parent)
    : QObject(parent), m_connection(connection), m_root(root), m_xinputOpcode(xinputOpcode),
      m_reader(std::make_unique<x11::XcbThread>()),
      // The desktop's double-click settings, as the toolkit reads them from XSETTINGS.
      m_clicks(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
               qreal(QGuiApplication::styleHints()->mouseDoubleClickDistance()))
{
    m_reader->adopt(connection);
    x11::NativeGeometry::follow();
    m_symbols = xcb_key_symbols_alloc(m_connection);
    m_reader->start([this] { read(); });
}

X11GlobalEventMonitor::~X11GlobalEventMonitor()
{
    m_reader->stop();
    // While the connection is open: a mapping still on its way is discarded there.
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
}

void X11GlobalEventMonitor::wakeReader()
{
    m_reader->wake();
}

void X11GlobalEventMonitor::read()
{
    while (!m_reader->isStopping()) {
        std::vector<Raw> raws;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const quint8 kind = event->response_type & 0x7f;
            if (kind == XCB_GE_GENERIC) {
                auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
                if (ge->extension == m_xinputOpcode) {
                    // Raw key and button events share one layout.
                    auto *rawEvent = reinterpret_cast<xcb_input_raw_key_press_event_t *>(event);
                    Raw raw{ge->event_type, rawEvent->detail, rawEvent->time, {}, 0};
                    const bool button = raw.type == XCB_INPUT_RAW_BUTTON_PRESS || raw.type == XCB_INPUT_RAW_BUTTON_RELEASE;
                    if (raw.type == XCB_INPUT_RAW_KEY_PRESS) {
                        // Whose the keyboard is, as the X server says at the press: the
                        // toolkit's own idea of it can lag behind another window's activation.
                        x11::Reply<xcb_get_input_focus_reply_t> focus(
                            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
                        raw.child = focus ? focus->focus : 0;
                    } else if (button && raw.detail == 1) {
                        // Asked now, while the event is fresh: later the pointer is elsewhere.
                        x11::Reply<xcb_query_pointer_reply_t> pointer(
                            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
                        if (pointer) {
                            raw.native = QPointF(pointer->root_x, pointer->root_y);
                            raw.child = pointer->child;
                        }
                    }
                    raws.push_back(raw);
                }
            } else if (kind == XCB_MAPPING_NOTIFY) {
                // Refreshed on the main thread, which looks the key symbols up.
                auto *copy = static_cast<xcb_mapping_notify_event_t *>(std::malloc(sizeof(xcb_mapping_notify_event_t)));
                if (copy) {
                    *copy = *reinterpret_cast<xcb_mapping_notify_event_t *>(event);
                    QMetaObject::invokeMethod(this, [this, copy] {
                        if (m_symbols)
                            xcb_refresh_keyboard_mapping(m_symbols, copy);
                        std::free(copy);
                    }, Qt::QueuedConnection);
                }
            }
            std::free(event);
        }
        if (!raws.empty())
            QMetaObject::invokeMethod(this, [this, raws = std::move(raws)] { handle(raws); }, Qt::QueuedConnection);
        if (xcb_connection_has_error(m_connection))
            return; // the X server went away
        if (!m_reader->wait())
            return;
    }
}

std::optional<GlobalEventMonitor::Handle> X11GlobalEventMonitor::add(GlobalEvent::Type type, Handler handler)
{
    // After a connection error no event can arrive any more, so the caller is told at once instead
    // of getting a handle that stays silent.
    if (xcb_connection_has_error(m_connection))
        return std::nullopt;
    const Handle handle = m_nextHandle++;
    m_handlers.emplace(handle, Entry{type, std::move(handler)});
    // The handle is new, so the size is 1 exactly when the map was empty before: the selection is
    // switched on once, not per handler.
    if (m_handlers.size() == 1)
        select(true);
    return handle;
}

void X11GlobalEventMonitor::remove(Handle handle)
{
    // erase() returns 0 for an unknown handle, so removing the same one twice does not send the
    // deselection again.
    if (m_handlers.erase(handle) && m_handlers.empty())
        select(false);
}

void X11GlobalEventMonitor::select(bool on)
{
    // Only while someone listens: raw events wake this process for every key and click.
    const uint32_t events = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? events : 0u};
    xcb_input_xi_select_events(m_connection, m_root, 1, &mask.head);
    xcb_flush(m_connection);
    if (on)
        readModifiers();
    // A reply awaited here may have queued events the socket no longer announces.
    wakeReader();
}

void X11GlobalEventMonitor::readModifiers()
{
    // Keys pressed before the selection never showed a raw press, so the server is asked for the
    // modifier mask once. The selection is sent before this query: a modifier pressed in between
    // can appear both in the mask and as a raw press, and its release clears it from both places.
    m_heldKeys.clear();
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    m_heldAtStart = pointer ? modifiersOfMask(pointer->mask) : Modifiers();
}

void X11GlobalEventMonitor::handle(const std::vector<Raw> &raws)
{
    for (const Raw &raw : raws) {
        switch (raw.type) {
        case XCB_INPUT_RAW_KEY_PRESS: handleKey(raw.detail, true, raw.child); break;
        case XCB_INPUT_RAW_KEY_RELEASE: handleKey(raw.detail, false, 0); break;
        case XCB_INPUT_RAW_BUTTON_PRESS: handleButton(raw, true); break;
        case XCB_INPUT_RAW_BUTTON_RELEASE: handleButton(raw, false); break;
        default: break;
        }
    }
    // The replies awaited here (whose windows these are) may have queued events the socket
    // no longer announces to the reader.
    wakeReader();
}

void X11GlobalEventMonitor::handleKey(quint32 keycode, bool press, quint32 focus)
{
    const xcb_keysym_t sym = m_symbols ? xcb_key_symbols_get_keysym(m_symbols, xcb_keycode_t(keycode), 0) : 0;
    const Modifiers modifier = modifierOf(sym);
    if (modifier) {
        std::erase_if(m_heldKeys, [&](const auto &held) { return held.first == keycode; });
        if (press)
            m_heldKeys.emplace_back(keycode, modifier);
        else
            m_heldAtStart &= ~modifier;
        return;
    }
    if (!press)
        return;
    // Typing into this application's own windows is none of the monitor's business.
    if (focus > XCB_INPUT_FOCUS_POINTER_ROOT ? ownsWindow(focus) : QGuiApplication::focusWindow() != nullptr)
        return;
    GlobalEvent event;
    event.type = GlobalEvent::Type::KeyDown;
    event.keyCode = monitoredKeyCode(sym);
    event.modifiers = m_heldAtStart;
    for (const auto &held : m_heldKeys)
        event.modifiers |= held.second;
    event.location = QPointF();
    deliver(event);
}

void X11GlobalEventMonitor::handleButton(const Raw &raw, bool press)
{
    if (raw.detail != 1)
        return;
    const bool overOwnWindow = x11::isOwnRootChild(m_connection, m_root, raw.child);
    if (press) {
        m_pressReported = !overOwnWindow;
        if (!m_pressReported)
            return;
        GlobalEvent event;
        event.type = GlobalEvent::Type::LeftMouseDown;
        event.location = pointerLocation(raw.native);
        m_clicks.press(event.location, raw.time);
        deliver(event);
        return;
    }
    if (!m_pressReported || overOwnWindow)
        return;
    GlobalEvent event;
    event.type = GlobalEvent::Type::LeftMouseUp;
    event.location = pointerLocation(raw.native);
    event.clickCount = m_clicks.count();
    deliver(event);
}

void X11GlobalEventMonitor::deliver(const GlobalEvent &event)
{
    // A handler may remove itself or others.
    std::vector<Handler> due;
    // The handlers are copied before the first call, so changes to m_handlers cannot invalidate
    // this loop. A handler removed by an earlier one still gets the current event, and one added
    // meanwhile waits for the next.
    for (const auto &[handle, entry] : m_handlers)
        if (entry.type == event.type)
            due.push_back(entry.handler);
    for (const Handler &handler : due)
        handler(event);
}

} // namespace platform
