#pragma once

#include "platform/platform.h"

namespace platform::wayland {

/// The Wayland backend for the factory: available in a Wayland session (WAYLAND_DISPLAY
/// set, or XDG_SESSION_TYPE "wayland").
Backend backend();

/// Builds the services a Wayland session offers us; null without a Wayland display.
std::unique_ptr<Platform> createWaylandPlatform();

/// Whether the environment describes a Wayland session.
bool isWaylandSession();

} // namespace platform::wayland
