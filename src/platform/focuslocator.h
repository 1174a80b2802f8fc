#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace platform {

/// The window that has the keyboard, as the window manager or compositor knows it.
struct FocusedWindow {
    /// Its frame (decorations included), in the application's screen space.
    QRectF frame;
    qint64 pid = 0; ///< 0 when unknown
    /// An X client (on Xwayland too): what it reports of its own positions is in screen
    /// space. Absent when not known.
    std::optional<bool> isX11Client;
    friend bool operator==(const FocusedWindow &, const FocusedWindow &) = default;
};

/// Where the user looks when a selection's own place on screen is unknown: the focused
/// window and the pointer, asked of the window manager or compositor. Main thread; every
/// call answers within a bound (a compositor that does not answer is an absent answer).
class FocusLocator
{
public:
    FocusLocator() = default;
    virtual ~FocusLocator() = default;
    FocusLocator(const FocusLocator &) = delete;
    FocusLocator &operator=(const FocusLocator &) = delete;

    /// The focused window of another application; absent when there is none or the
    /// session does not say.
    virtual std::optional<FocusedWindow> focusedWindow() = 0;
    /// The pointer in screen space, where the session tells it wherever it is (not only
    /// over this program's kind of windows); absent otherwise.
    virtual std::optional<QPointF> pointer() = 0;
    /// Whether the session answers at all.
    virtual bool isAvailable() const { return true; }
};

/// A session that tells nothing of its windows or its pointer.
class NullFocusLocator final : public FocusLocator
{
public:
    std::optional<FocusedWindow> focusedWindow() override { return std::nullopt; }
    std::optional<QPointF> pointer() override { return std::nullopt; }
    bool isAvailable() const override { return false; }
};

} // namespace platform
