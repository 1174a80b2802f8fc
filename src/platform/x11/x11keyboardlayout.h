#pragma once

#include "platform/keyboardlayout.h"

#include <QtGlobal>

#include <optional>

namespace platform::x11 {

/// The keysym of an X key code at the first level of the current layout: what the key
/// types without any modifier (Shift+2 gives "2", not "@"). Absent without an X display
/// or for a key code the layout leaves empty. Main thread (the application's connection).
std::optional<quint32> baseKeysym(quint32 keycode);

/// The layout of the application's own X connection (an X key code is the scan code Qt reports).
class X11KeyboardLayout final : public KeyboardLayout
{
public:
    std::optional<quint32> baseKeysym(quint32 nativeScanCode) const override { return x11::baseKeysym(nativeScanCode); }
};

} // namespace platform::x11
