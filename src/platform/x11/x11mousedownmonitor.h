#pragma once

#include "platform/mousedownmonitor.h"

#include <QObject>

#include <map>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace platform {

/**
 * Mouse presses of the whole X session from XInput 2 raw button events on the root
 * window, on a connection of its own. Raw events reach every client that selected them,
 * even while another client holds a pointer grab. A press counts as another
 * application's when the top-level window under the pointer is none of this process's
 * visible windows.
 */
class X11MouseDownMonitor final : public QObject, public MouseDownMonitor
{
public:
    /// Absent without an X display or without XInput 2.2.
    static std::unique_ptr<X11MouseDownMonitor> create(QObject *parent = nullptr);
    ~X11MouseDownMonitor() override;

    std::optional<Handle> add(Handler handler) override;
    void remove(Handle handle) override;

private:
    X11MouseDownMonitor(xcb_connection_t *connection, quint32 root, quint8 xinputOpcode, QObject *parent);
    void selectRawPresses(bool on);
    void drain();
    void deliver(quint32 detail);
    bool pointerOverOwnWindow();

    xcb_connection_t *m_connection;
    quint32 m_root;
    quint8 m_xinputOpcode;
    QSocketNotifier *m_notifier = nullptr;
    std::map<Handle, Handler> m_handlers;
    Handle m_nextHandle = 1;
};

} // namespace platform
