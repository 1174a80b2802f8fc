#pragma once

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

enum class MouseButton { Left, Right, Other };

/// One mouse button press seen by a global monitor.
struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    QPointF location; ///< the pointer in screen space (bottom-left origin, points)
};

/**
 * A global monitor of mouse button presses that go to other applications.
 *
 * Presses on this application's own windows are never reported. Handlers run on the
 * main thread, after the press has happened; several handlers may be installed at once.
 */
class MouseDownMonitor
{
public:
    using Handler = std::function<void(const MouseDownEvent &)>;
    using Handle = std::uint64_t;

    MouseDownMonitor() = default;
    virtual ~MouseDownMonitor() = default;
    MouseDownMonitor(const MouseDownMonitor &) = delete;
    MouseDownMonitor &operator=(const MouseDownMonitor &) = delete;

    /// Whether this session can watch the mouse at all.
    virtual bool isAvailable() const { return true; }
    /// Installs `handler`; absent when the session cannot watch the mouse.
    virtual std::optional<Handle> add(Handler handler) = 0;
    /// Removes an installed handler; an unknown handle is ignored.
    virtual void remove(Handle handle) = 0;
};

/// A monitor for sessions that cannot watch the mouse: every `add` fails.
class NullMouseDownMonitor final : public MouseDownMonitor
{
public:
    bool isAvailable() const override { return false; }
    std::optional<Handle> add(Handler) override { return std::nullopt; }
    void remove(Handle) override {}
};

} // namespace platform
