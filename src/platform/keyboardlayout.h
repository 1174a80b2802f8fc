#pragma once

#include <QtGlobal>

#include <optional>

namespace platform {

/// The keyboard layout in force, for reading what a physical key types.
class KeyboardLayout
{
public:
    KeyboardLayout() = default;
    virtual ~KeyboardLayout() = default;
    KeyboardLayout(const KeyboardLayout &) = delete;
    KeyboardLayout &operator=(const KeyboardLayout &) = delete;

    /// Whether this session can read its layout at all.
    virtual bool isAvailable() const { return true; }
    /// The keysym of a key's native scan code at the first level of the current layout:
    /// what the key types without any modifier (Shift+2 gives "2", not "@"). Absent for a
    /// key the layout leaves empty, or when the layout cannot be read. Main thread.
    virtual std::optional<quint32> baseKeysym(quint32 nativeScanCode) const = 0;
};

/// A session whose layout cannot be read: callers fall back to the toolkit's key.
class NullKeyboardLayout final : public KeyboardLayout
{
public:
    bool isAvailable() const override { return false; }
    std::optional<quint32> baseKeysym(quint32) const override { return std::nullopt; }
};

} // namespace platform
