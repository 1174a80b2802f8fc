#pragma once

#include "platform/globaleventmonitor.h"

#include <QObject>

#include <map>
#include <memory>
#include <utility>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace platform {
namespace x11 {
class XcbThread;
}

/**
 * Left button presses and releases and key presses of the whole X session, from
 * XInput 2 raw events on the root window on a connection of its own, so their order is
 * kept. Raw events carry no modifier state: it is followed from the raw presses and
 * releases of the modifier keys themselves. Raw events are selected only while a
 * handler is installed. Keys are reported while no window of this process has the
 * focus; mouse events while the pointer is over none of its windows.
 *
 * Raw events carry no pointer position either. A thread of its own reads the connection
 * and asks where the pointer is as each button event arrives, so a press and its release
 * keep their own places however late the main thread gets to them (a drag stays a drag).
 */
class X11GlobalEventMonitor final : public QObject, public GlobalEventMonitor
{
public:
    /// Absent without an X display or without XInput 2.2.
    static std::unique_ptr<X11GlobalEventMonitor> create(QObject *parent = nullptr);
    ~X11GlobalEventMonitor() override;

    std::optional<Handle> add(GlobalEvent::Type type, Handler handler) override;
    void remove(Handle handle) override;

private:
    /// One event as the reader saw it arrive.
    struct Raw {
        quint16 type = 0;   ///< an XInput raw event type; 0: the keyboard mapping changed
        quint32 detail = 0; ///< key code or button
        quint32 time = 0;
        QPointF native;     ///< buttons: the pointer when the event arrived, X's pixels
        quint32 child = 0;  ///< buttons: the root's child under the pointer then; key
                            ///< presses: the window with the keyboard focus then
    };

    X11GlobalEventMonitor(xcb_connection_t *connection, quint32 root, quint8 xinputOpcode, QObject *parent);
    void select(bool on);
    void read();
    void wakeReader();
    void handle(const std::vector<Raw> &raws);
    void handleKey(quint32 keycode, bool press, quint32 focus);
    void handleButton(const Raw &raw, bool press);
    void deliver(const GlobalEvent &event);
    void readModifiers();

    xcb_connection_t *m_connection;
    quint32 m_root;
    quint8 m_xinputOpcode;
    _XCBKeySymbols *m_symbols = nullptr;
    std::unique_ptr<x11::XcbThread> m_reader; ///< reads m_connection, and owns it
    struct Entry {
        GlobalEvent::Type type;
        Handler handler;
    };
    std::map<Handle, Entry> m_handlers;
    Handle m_nextHandle = 1;
    // Modifier keys pressed since the selection, and those held before it.
    std::vector<std::pair<quint32, Modifiers>> m_heldKeys;
    Modifiers m_heldAtStart;
    ClickCounter m_clicks;
    bool m_pressReported = false;
};

} // namespace platform
