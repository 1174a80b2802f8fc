#pragma once

#include "platform/keys.h"

#include <memory>

namespace platform::x11 {

/// Synthetic key presses through XTest on a connection of its own (any thread).
class XTestKeySynthesizer final : public KeySynthesizer
{
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;

    bool canPostKeys() const override;
    /// Modifier keys the user holds are released for the press and pressed again after
    /// it, so the application sees exactly `modifiers` (as `xdotool --clearmodifiers`).
    void postKey(quint16 keyCode, Modifiers modifiers) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// The modifier keys held now, from the X server's pointer query (any thread).
class X11ModifierState final : public ModifierState
{
public:
    X11ModifierState();
    ~X11ModifierState() override;

    bool canReadModifiers() const override;
    Modifiers currentModifiers() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// The X keysym of a macOS ANSI virtual key code; 0 when the table has none.
quint32 keysymForKeyCode(quint16 keyCode);

} // namespace platform::x11
