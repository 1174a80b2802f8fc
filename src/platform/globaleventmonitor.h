#pragma once

#include "keys.h"

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

/// One event of another application seen by a global monitor.
struct GlobalEvent {
    enum class Type { LeftMouseDown, LeftMouseUp, KeyDown };

    /// Key codes in macOS numbering for the keys a monitor tells apart; every other key
    /// arrives as `unmapped`, so what the user types never leaves the backend.
    static constexpr quint16 unmapped = 0xffff;

    Type type = Type::LeftMouseDown;
    QPointF location;          ///< the pointer in screen space (bottom-left origin, points)
    int clickCount = 0;        ///< mouse up: 1 for a single click, 2 for a double click, ...
    quint16 keyCode = unmapped; ///< key down: A, the arrows, Home, End, Page Up or Down
    Modifiers modifiers;        ///< key down: the modifiers held, macOS flags (⌘ = Ctrl)
};

/**
 * Global monitors of left mouse presses and releases and of key presses that go to
 * other applications, delivered on the main thread in the order they happened.
 *
 * Events while this application has the keyboard focus, and mouse events over its
 * windows, are never reported. Several handlers may be installed at once.
 */
class GlobalEventMonitor
{
public:
    using Handler = std::function<void(const GlobalEvent &)>;
    using Handle = std::uint64_t;

    GlobalEventMonitor() = default;
    virtual ~GlobalEventMonitor() = default;
    GlobalEventMonitor(const GlobalEventMonitor &) = delete;
    GlobalEventMonitor &operator=(const GlobalEventMonitor &) = delete;

    /// Whether this session can watch other applications' input at all.
    virtual bool isAvailable() const { return true; }
    /// Installs `handler` for events of `type`; absent when the session cannot watch them.
    virtual std::optional<Handle> add(GlobalEvent::Type type, Handler handler) = 0;
    /// Removes an installed handler; an unknown handle is ignored.
    virtual void remove(Handle handle) = 0;
};

/// A monitor for sessions that cannot watch input: every `add` fails.
class NullGlobalEventMonitor final : public GlobalEventMonitor
{
public:
    bool isAvailable() const override { return false; }
    std::optional<Handle> add(GlobalEvent::Type, Handler) override { return std::nullopt; }
    void remove(Handle) override {}
};

/// Counts the clicks of a click sequence the way a toolkit does: a press continues the
/// sequence when it comes within the double-click interval of the previous press and
/// within the double-click distance of the sequence's first press.
class ClickCounter final
{
public:
    ClickCounter(int intervalMs, qreal distance) : m_intervalMs(intervalMs), m_distance(distance) {}

    /// Records a press at `location` (points) at `timeMs` (any monotonic millisecond
    /// count); returns its place in the sequence, 1 for a fresh click.
    int press(QPointF location, qint64 timeMs);
    /// The count of the sequence the last press belongs to; 0 before any press.
    int count() const { return m_count; }

private:
    int m_intervalMs;
    qreal m_distance;
    int m_count = 0;
    qint64 m_lastTime = 0;
    QPointF m_first;
};

} // namespace platform
