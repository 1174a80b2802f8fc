#pragma once

#include "platform/screengrabber.h"

namespace platform::x11 {

/// Every screen read from the X server's root window. Needs no permission; under Xwayland
/// it would see only X clients, so the Wayland backend does not use it.
class X11ScreenGrabber final : public ScreenGrabber
{
public:
    bool isAvailable() const override { return true; }
    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    QCoro::Task<ScreenGrab> grabScreens() override;
};

} // namespace platform::x11
