/*
 * Connects key presses reported by the platform backend to callbacks, looked up by numeric id.
 * Both `registerAction` and `applyShortcut` go through `grab`, which keeps `m_actions` in step
 * with what the backend accepted; `pressed` later finds the callback there from the event loop.
 * `applyShortcut` also checks the preferences for a clash and stores the new shortcut only once it
 * has been grabbed.
 */
#include "hotkeys.h"

#include "preferences.h"

#include "core/caretlog.h"
#include "platform/globalkeys.h"

#include <QTimer>

namespace {
HotKeys *sharedInstance = nullptr;
}

HotKeys::HotKeys(platform::GlobalKeys &keys, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
{
    // A later instance does not replace the first, and the destructor clears the pointer only for
    // the instance that set it.
    if (!sharedInstance)
        sharedInstance = this;
}

HotKeys::~HotKeys()
{
    if (sharedInstance == this)
        sharedInstance = nullptr;
    // The installed handler captures `this`, so it must not stay with the backend, which is held
    // by reference and outlives this object.
    m_keys.setPressHandler({});
}

HotKeys *HotKeys::shared()
{
    return sharedInstance;
}

bool HotKeys::registerHotKey(quint32 id, qint64 keyCode, qint64 modifiers, std::function<void()> callback)
{
    return grab(id, keyCode, modifiers, std::move(callback)) == platform::GlobalKeys::GrabResult::grabbed;
}

platform::GlobalKeys::GrabResult HotKeys::grab(quint32 id, qint64 keyCode, qint64 modifiers, std::function<void()> callback)
{
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        m_keys.setPressHandler([this](quint32 id) { pressed(id); });
    }
    // The old binding goes first, so on failure the id has neither key nor callback; a caller
    // wanting it back must grab it again.
    m_keys.ungrab(id);
    m_actions.remove(id);
    const platform::GlobalKeys::GrabResult result = m_keys.grab(id, keyCode, modifiers);
    if (result == platform::GlobalKeys::GrabResult::grabbed)
        m_actions.insert(id, std::move(callback));
    return result;
}

void HotKeys::noteTaken(ShortcutAction action, const Shortcut &shortcut)
{
    CaretLog::note(QStringLiteral("shortcut %1 %2 is used by another application")
                       .arg(ShortcutActions::rawValue(action), shortcut.desktopDisplay()));
}

void HotKeys::pressed(quint32 id)
{
    // The callback may open windows or start runs: not inside the backend's event handling.
    QTimer::singleShot(0, this, [this, id] {
        if (m_paused)
            return;
        if (const auto it = m_actions.constFind(id); it != m_actions.constEnd() && *it)
            (*it)();
    });
}

bool HotKeys::registerAction(ShortcutAction action, const Shortcut &shortcut, std::function<void()> callback)
{
    const platform::GlobalKeys::GrabResult result =
        grab(ShortcutActions::hotKeyId(action), shortcut.keyCode, shortcut.modifiers, std::move(callback));
    const bool ok = result == platform::GlobalKeys::GrabResult::grabbed;
    if (result == platform::GlobalKeys::GrabResult::taken)
        noteTaken(action, shortcut);
    CaretLog::note(QStringLiteral("shortcut %1 %2 registered: %3")
                       .arg(ShortcutActions::rawValue(action), shortcut.text(),
                            ok ? QStringLiteral("true") : QStringLiteral("false")));
    return ok;
}

ShortcutResult HotKeys::applyShortcut(ShortcutAction action, const std::optional<Shortcut> &shortcut,
                                      std::function<void()> callback)
{
    const Shortcut wanted = shortcut.value_or(ShortcutActions::defaultShortcut(action));
    for (ShortcutAction other : ShortcutActions::others(action)) {
        const Shortcut theirs = Preferences::shortcut(other);
        // Only key code and modifiers decide a clash. Returning before `grab` leaves the current
        // binding working.
        if (theirs.keyCode == wanted.keyCode && theirs.modifiers == wanted.modifiers)
            return ShortcutResult::usedByOther();
    }
    const Shortcut old = Preferences::shortcut(action);
    const quint32 id = ShortcutActions::hotKeyId(action);
    // Passes a copy of `callback`, since the fallback below needs it again.
    const platform::GlobalKeys::GrabResult result = grab(id, wanted.keyCode, wanted.modifiers, callback);
    if (result == platform::GlobalKeys::GrabResult::grabbed) {
        Preferences::setShortcut(wanted, action);
        return ShortcutResult::ok(wanted);
    }
    if (result == platform::GlobalKeys::GrabResult::taken)
        noteTaken(action, wanted);
    // `grab` has already released the old combination. The preferences still hold it, because
    // `setShortcut` runs only on success.
    registerHotKey(id, old.keyCode, old.modifiers, std::move(callback));
    return ShortcutResult::taken();
}
