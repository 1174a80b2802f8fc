#pragma once

#include <QFlags>
#include <QtGlobal>

namespace platform {

/// Modifier flags with the values of macOS event flags, the stored form of shortcuts.
/// On X11: Command = Ctrl, Control = Super, Option = Alt, Shift = Shift.
enum class Modifier : quint32 {
    None = 0,
    Shift = 0x20000,
    Control = 0x40000,
    Option = 0x80000,
    Command = 0x100000,
};
Q_DECLARE_FLAGS(Modifiers, Modifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(Modifiers)

/// Virtual key codes of the ANSI layout (macOS numbering), the stored form of keys.
namespace KeyCode {
inline constexpr quint16 C = 8;
inline constexpr quint16 V = 9;
} // namespace KeyCode

/// Synthetic key presses delivered to the focused application. Callable from any thread.
class KeySynthesizer
{
public:
    KeySynthesizer() = default;
    virtual ~KeySynthesizer() = default;
    KeySynthesizer(const KeySynthesizer &) = delete;
    KeySynthesizer &operator=(const KeySynthesizer &) = delete;

    /// Whether keys can be sent at all in this session.
    virtual bool canPostKeys() const = 0;
    /// Presses and releases `keyCode` with exactly `modifiers` held: modifiers the user
    /// still holds are out of the way for the press (⌘C arrives as plain Ctrl+C).
    /// Without a way to send, nothing happens.
    virtual void postKey(quint16 keyCode, Modifiers modifiers) = 0;
};

/// The modifier keys held right now (the wait for a shortcut's release). Any thread.
class ModifierState
{
public:
    ModifierState() = default;
    virtual ~ModifierState() = default;
    ModifierState(const ModifierState &) = delete;
    ModifierState &operator=(const ModifierState &) = delete;

    /// Whether the state can be read; when not, currentModifiers() answers None.
    virtual bool canReadModifiers() const = 0;
    virtual Modifiers currentModifiers() const = 0;
};

} // namespace platform
