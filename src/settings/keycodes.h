#pragma once

#include <QtGlobal>

#include <optional>

/**
 * The stored key codes are macOS virtual key codes of the ANSI layout; an X11 desktop
 * speaks keysyms. This table maps between them for the keys a shortcut can use (letters,
 * digits, punctuation, editing and navigation keys, function keys F1–F20, keypad).
 * Modifier keys themselves are not in it.
 */
namespace KeyCodes {

/// The keysym of the key at that position of an ANSI keyboard (lower case for letters).
std::optional<quint32> keysym(qint64 keyCode);
/// The key code of a keysym; upper-case letters, keypad digits and ISO_Left_Tab map to
/// their key as well.
std::optional<qint64> keyCode(quint32 keysym);

// X modifier masks (ShiftMask, ControlMask, Mod1Mask, Mod4Mask).
inline constexpr quint32 xShift = 1u << 0;
inline constexpr quint32 xControl = 1u << 2;
inline constexpr quint32 xAlt = 1u << 3;
inline constexpr quint32 xSuper = 1u << 6;

/// Carbon modifier bits as X masks: ⌘ → Control, ⌃ → Super, ⌥ → Alt, ⇧ → Shift.
quint32 xModifiers(qint64 carbonModifiers);
/// The reverse of `xModifiers`; other X bits (locks, Mod2, Mod3, Mod5) are ignored.
qint64 carbonModifiers(quint32 xModifiers);

} // namespace KeyCodes
