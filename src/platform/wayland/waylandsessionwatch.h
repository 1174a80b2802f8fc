#pragma once

#include "platform/atspi/processendwatch.h"
#include "platform/sessionwatch.h"

#include <QObject>


namespace platform {
class Accessibility;
}

namespace platform::wayland {

/**
 * The frontmost application from the accessibility bus's window activation events (each
 * toolkit announces the compositor's activation of its own windows), and process ends
 * from a pidfd per watched process; trust is the accessibility backend's. Between those
 * notifications nothing is asked. Main thread.
 */
class WaylandSessionWatch final : public QObject, public SessionWatch
{
    Q_OBJECT

public:
    WaylandSessionWatch(const Workspace &workspace, const Accessibility &accessibility, QObject *parent = nullptr);
    ~WaylandSessionWatch() override;

    bool isAvailable() const override { return m_listening; }
    bool isAccessibilityTrusted() const override;
    std::optional<RunningApplication> frontmostApplication() const override { return m_front; }
    void watchTermination(qint64 pid) override;
    void setTerminationHandler(TerminationHandler handler) override { m_ended.setHandler(std::move(handler)); }

    /// From the accessibility thread's listener, queued to the main thread.
    void activated(const RunningApplication &application);
    void deactivated(qint64 pid);

private:
    const Accessibility &m_accessibility;
    bool m_listening = false;
    void *m_listener = nullptr;
    std::optional<RunningApplication> m_front;
    x11::ProcessEndWatch m_ended;
};

} // namespace platform::wayland
