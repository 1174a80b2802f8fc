#pragma once

#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

/// One change another application announced on the accessibility bus.
struct AccessibilityEvent {
    enum class Type {
        SelectionChanged, ///< the selected text of an element changed (made, moved or gone)
        FocusChanged,     ///< another element gained the focus
    };

    Type type = Type::SelectionChanged;
    qint64 pid = 0;      ///< the application's process
    QString role;        ///< the element's role as the bus names it ("text", "entry", ...)
    QString name;        ///< the element's accessible name, often empty for text fields
    bool editable = false;
    /// A password field: nothing of its text is read, `text` stays empty.
    bool secure = false;
    /// SelectionChanged: the selected text now; empty when the selection went away.
    QString text;
    /// The selection's rectangle as the toolkit reports it (top-left origin, logical
    /// pixels); absent with no selection or when the toolkit gave none.
    std::optional<QRectF> bounds;
    /// Whether `bounds` are screen positions. Toolkits on Wayland do not know where their
    /// window is and report positions relative to it: then false, and nothing may be
    /// placed by them.
    bool screenPositionKnown = false;
};

/**
 * Selection and focus changes of other applications, from the accessibility bus: where
 * raw input cannot be watched (Wayland) they tell when the user selected something.
 *
 * Events of this application's own windows are never reported. Handlers run on the main
 * thread in the order the events came; several may be installed at once.
 */
class AccessibilityEvents
{
public:
    using Handler = std::function<void(const AccessibilityEvent &)>;
    using Handle = std::uint64_t;

    AccessibilityEvents() = default;
    virtual ~AccessibilityEvents() = default;
    AccessibilityEvents(const AccessibilityEvents &) = delete;
    AccessibilityEvents &operator=(const AccessibilityEvents &) = delete;

    /// Whether this session delivers the events at all (an accessibility bus is there).
    virtual bool isAvailable() const = 0;
    /// Installs `handler`; absent when the session delivers no events.
    virtual std::optional<Handle> add(Handler handler) = 0;
    /// Removes an installed handler; an unknown handle is ignored.
    virtual void remove(Handle handle) = 0;
};

/// A session without an accessibility bus: every `add` fails.
class NullAccessibilityEvents final : public AccessibilityEvents
{
public:
    bool isAvailable() const override { return false; }
    std::optional<Handle> add(Handler) override { return std::nullopt; }
    void remove(Handle) override {}
};

} // namespace platform
