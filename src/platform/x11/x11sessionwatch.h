#pragma once

#include "platform/atspi/processendwatch.h"
#include "platform/sessionwatch.h"

#include <QObject>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace platform {
class Accessibility;
}

namespace platform::x11 {

/**
 * The frontmost application from PropertyNotify of _NET_ACTIVE_WINDOW on the root
 * window (one X connection of its own), and process ends from a pidfd per watched
 * process; trust is the accessibility backend's, which follows the bus's switch itself.
 * Between those notifications nothing is asked. Main thread.
 */
class X11SessionWatch final : public QObject, public SessionWatch
{
    Q_OBJECT

public:
    X11SessionWatch(const Workspace &workspace, const Accessibility &accessibility, QObject *parent = nullptr);
    ~X11SessionWatch() override;

    bool isAvailable() const override { return m_connection != nullptr; }
    bool isAccessibilityTrusted() const override;
    std::optional<RunningApplication> frontmostApplication() const override { return m_front; }
    void watchTermination(qint64 pid) override;
    void setTerminationHandler(TerminationHandler handler) override { m_ended.setHandler(std::move(handler)); }

private:
    void drain();

    const Workspace &m_workspace;
    const Accessibility &m_accessibility;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_activeWindowAtom = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::optional<RunningApplication> m_front;
    ProcessEndWatch m_ended;
};

} // namespace platform::x11
