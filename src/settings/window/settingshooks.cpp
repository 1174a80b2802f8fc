/*
 * Stores a shortcut after checking it against the other actions, and restarts the program.
 */
#include "settingshooks.h"

#include "settings/preferences.h"

#include <QCoreApplication>
#include <QProcess>

ShortcutResult storeShortcut(ShortcutAction action, std::optional<Shortcut> shortcut)
{
    // A restored default is checked for a clash too, and nothing is stored when one is found.
    const Shortcut chosen = shortcut.value_or(ShortcutActions::defaultShortcut(action));
    for (ShortcutAction other : ShortcutActions::others(action)) {
        const Shortcut s = Preferences::shortcut(other);
        if (s.keyCode == chosen.keyCode && s.modifiers == chosen.modifiers)
            return ShortcutResult::usedByOther();
    }
    Preferences::setShortcut(chosen, action);
    return ShortcutResult::ok(chosen);
}

void relaunchApplication()
{
    // A detached process outlives this one, so quitting does not end it.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::quit();
}
