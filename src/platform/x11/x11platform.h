#pragma once

#include "platform/platform.h"

namespace platform::x11 {

/// The X11 backend for the factory: available on a real X11 session (not XWayland).
Backend backend();

/// Builds every X11 service; null when there is no X display.
std::unique_ptr<Platform> createX11Platform();

} // namespace platform::x11
