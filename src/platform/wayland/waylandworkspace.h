#pragma once

#include "platform/workspace.h"

#include <atomic>
#include <memory>

class QObject;

namespace platform::wayland {

/**
 * The frontmost application of a Wayland session, from the accessibility bus: the
 * application one of whose top-level windows has the ACTIVE state. A Wayland client is
 * told nothing of other clients' windows, while every toolkit on the bus reports which
 * of its own windows the compositor activated. An application that is not on the bus is
 * not seen: there is then no frontmost application, and its selection is read by Copy.
 *
 * Our own windows are never asked over the bus (the GUI thread may be the one waiting):
 * this process counts as frontmost while Qt says it is active. Any thread.
 */
class WaylandWorkspace final : public Workspace
{
public:
    WaylandWorkspace();
    ~WaylandWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() const override;
    bool isRunning(const RunningApplication &application) const override;
    bool openAccessibilitySettings() override;

private:
    std::atomic<bool> m_selfActive{false};
    std::unique_ptr<QObject> m_follower;
};

} // namespace platform::wayland
