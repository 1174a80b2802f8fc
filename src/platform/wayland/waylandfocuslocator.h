#pragma once

#include "platform/focuslocator.h"

#include <QPointF>
#include <QRectF>

#include <memory>

namespace platform::wayland {

/// The focused window (and, where the compositor tells it, the pointer) of this Wayland
/// session: sway's IPC where SWAYSOCK is set, KWin's scripting where KWin serves the
/// session bus, else the Null locator (GNOME Shell tells no client where windows are).
/// Main thread, after QGuiApplication.
std::unique_ptr<FocusLocator> createFocusLocator();

/// A point of the compositor's layout (what Xwayland calls X's pixels) in the application's
/// screen space, through the Qt screen it lies on.
QPointF layoutToScreenSpace(QPointF layout);
QRectF layoutToScreenSpace(const QRectF &layout);

} // namespace platform::wayland
