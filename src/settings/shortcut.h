#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

/// The two system-wide shortcuts.
enum class ShortcutAction { Translate, Screenshot };

struct Shortcut;

namespace ShortcutActions {
inline constexpr std::array<ShortcutAction, 2> all = {ShortcutAction::Translate, ShortcutAction::Screenshot};

/// "translate" or "screenshot".
QString rawValue(ShortcutAction action);
std::optional<ShortcutAction> fromRawValue(const QString &raw);
/// Every action but `action`, in `all` order.
QList<ShortcutAction> others(ShortcutAction action);
/// The hot-key id: the position in `all` plus 2.
quint32 hotKeyId(ShortcutAction action);
/// The settings key: "shortcut." + raw value.
QString storageKey(ShortcutAction action);
/// ⇧⌘E for Translate, ⇧⌘2 for Screenshot translate.
Shortcut defaultShortcut(ShortcutAction action);
} // namespace ShortcutActions

/**
 * A shortcut as stored: a macOS virtual key code (ANSI layout), Carbon modifier bits and
 * the key's display name. The stored values are the same on every platform; a backend
 * maps them to its own keys (keycodes.h).
 */
struct Shortcut {
    qint64 keyCode = 0;
    qint64 modifiers = 0;
    QString key;

    // Carbon modifier bits, in display order.
    static constexpr qint64 control = 0x1000;
    static constexpr qint64 option = 0x800;
    static constexpr qint64 shift = 0x200;
    static constexpr qint64 command = 0x100;

    /// The symbol form: the modifiers present in the order ⌃ ⌥ ⇧ ⌘, then `key` ("⇧⌘E").
    QString display() const;
    /// As a Linux desktop writes it ("Ctrl+Shift+E"): ⌘ as Ctrl, ⌃ as Super, ⌥ as Alt,
    /// ⇧ as Shift, in the order Ctrl, Alt, Shift, Super; special keys by their names.
    QString desktopDisplay() const;
    /// The form this platform's menus, recorder and hints show.
    QString text() const;

    /// The key-event modifier flags of `modifiers` (menus and recording).
    qint64 eventFlags() const;
    static qint64 modifiersFromEventFlags(qint64 flags);

    /// The stored form: {"keyCode":…,"modifiers":…,"key":…}, members in that order.
    QByteArray toJson() const;
    /// Reads the stored form, members in any order; absent when a member is missing or
    /// of the wrong type, or the data is no JSON object.
    static std::optional<Shortcut> fromJson(const QByteArray &data);

    /// The 25 keys named by their function rather than their characters.
    static const QMap<qint64, QString> &specialKeys();
    /// The name of a recorded key: its special name, else its characters (ignoring
    /// modifiers) upper-cased, else "?".
    static QString name(qint64 keyCode, const QString &characters);

    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};
