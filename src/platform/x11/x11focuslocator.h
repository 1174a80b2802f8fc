#pragma once

#include "platform/focuslocator.h"

#include <memory>

namespace platform::x11 {

/// The focused window from the window manager (_NET_ACTIVE_WINDOW, its place on the root
/// window and _NET_FRAME_EXTENTS) and the pointer (XQueryPointer). On Xwayland both only
/// see X clients: the pointer is then left unsaid, as it stops where it last left an X
/// window.
class X11FocusLocator final : public FocusLocator
{
public:
    X11FocusLocator();
    ~X11FocusLocator() override;

    std::optional<FocusedWindow> focusedWindow() override;
    std::optional<QPointF> pointer() override;
    bool isAvailable() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::x11
