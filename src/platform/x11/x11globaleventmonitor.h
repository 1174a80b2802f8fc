#pragma once

#include "platform/globaleventmonitor.h"

#include <QObject>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace platform {

/**
 * Left button presses and releases and key presses of the whole X session, from
 * XInput 2 raw events on the root window on a connection of its own, so their order is
 * kept. Raw events carry no modifier state: it is followed from the raw presses and
 * releases of the modifier keys themselves. Raw events are selected only while a
 * handler is installed. Keys are reported while no window of this process has the
 * focus; mouse events while the pointer is over none of its windows.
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
    X11GlobalEventMonitor(xcb_connection_t *connection, quint32 root, quint8 xinputOpcode, QObject *parent);
    void select(bool on);
    void drain();
    void handleKey(quint32 keycode, bool press);
    void handleButton(quint32 detail, bool press, quint32 time);
    void deliver(const GlobalEvent &event);
    bool pointerOverOwnWindow();
    void readModifiers();

    xcb_connection_t *m_connection;
    quint32 m_root;
    quint8 m_xinputOpcode;
    _XCBKeySymbols *m_symbols = nullptr;
    QSocketNotifier *m_notifier = nullptr;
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
