#pragma once

#include "shortcut.h"

#include "platform/globalkeys.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

/// The outcome of applying a shortcut to an action.
struct ShortcutResult {
    enum class Kind {
        ok,          ///< registered and stored; `shortcut` is now in force
        usedByOther, ///< the other action has this key and modifiers; nothing changed
        taken,       ///< another application holds it; the previous shortcut is back
    };
    Kind kind = Kind::ok;
    std::optional<Shortcut> shortcut;

    static ShortcutResult ok(const Shortcut &shortcut) { return {Kind::ok, shortcut}; }
    static ShortcutResult usedByOther() { return {Kind::usedByOther, std::nullopt}; }
    static ShortcutResult taken() { return {Kind::taken, std::nullopt}; }
    friend bool operator==(const ShortcutResult &, const ShortcutResult &) = default;
};

/**
 * The registry of system-wide hot keys: binds ids to key combinations of the session
 * and runs the bound callback when one is pressed. Presses run in a task of their own on
 * the main thread, after the press has been handled, and are ignored while paused (a
 * new shortcut is being recorded). Registrations are replaced in place by id. Main
 * thread only.
 */
class HotKeys final : public QObject
{
    Q_OBJECT
public:
    explicit HotKeys(platform::GlobalKeys &keys, QObject *parent = nullptr);
    ~HotKeys() override;

    /// The process's registry (the first one made and still alive); null before.
    static HotKeys *shared();

    /// Binds `callback` to `id` with the key and modifiers; true when the session took the
    /// combination. On false `id` is unbound (its old binding is gone already).
    bool registerHotKey(quint32 id, qint64 keyCode, qint64 modifiers, std::function<void()> callback);
    bool isRegistered(quint32 id) const { return m_actions.contains(id); }

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused) { m_paused = paused; }

    /// Registers the stored shortcut of `action` at launch and logs the outcome.
    bool registerAction(ShortcutAction action, const Shortcut &shortcut, std::function<void()> callback);
    /// Applies a new shortcut (or, without one, the default) to `action`: refused when the
    /// other action has it; stored when the session takes it; else the old one is
    /// registered again.
    ShortcutResult applyShortcut(ShortcutAction action, const std::optional<Shortcut> &shortcut,
                                 std::function<void()> callback);

private:
    platform::GlobalKeys::GrabResult grab(quint32 id, qint64 keyCode, qint64 modifiers, std::function<void()> callback);
    void noteTaken(ShortcutAction action, const Shortcut &shortcut);
    void pressed(quint32 id);

    platform::GlobalKeys &m_keys;
    QHash<quint32, std::function<void()>> m_actions;
    bool m_handlerInstalled = false;
    bool m_paused = false;
};
