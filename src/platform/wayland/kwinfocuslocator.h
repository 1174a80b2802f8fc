#pragma once

#include "platform/focuslocator.h"

#include <memory>

namespace platform::wayland {

/// The active window and the pointer from KWin: a small script, loaded through KWin's
/// scripting interface, reports workspace's active window (its frame, process and whether
/// it is an X client) and the cursor back over D-Bus, then is unloaded. Each question
/// waits for the answer on its own thread, at most half a second.
class KWinFocusLocator final : public FocusLocator
{
public:
    KWinFocusLocator();
    ~KWinFocusLocator() override;

    std::optional<FocusedWindow> focusedWindow() override;
    std::optional<QPointF> pointer() override;
    bool isAvailable() const override;

    /// Whether KWin's scripting interface is on the session bus.
    static bool isRunning();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::wayland
