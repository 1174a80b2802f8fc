#pragma once

#include <QtGlobal>

#include <optional>

namespace platform::x11 {

/// The keysym of an X key code at the first level of the current layout: what the key
/// types without any modifier (Shift+2 gives "2", not "@"). Absent without an X display
/// or for a key code the layout leaves empty. Main thread (the application's connection).
std::optional<quint32> baseKeysym(quint32 keycode);

} // namespace platform::x11
