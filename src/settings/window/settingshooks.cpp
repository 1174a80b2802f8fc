#include "settingshooks.h"

#include "settings/preferences.h"

#include <QCoreApplication>
#include <QProcess>

ShortcutResult storeShortcut(ShortcutAction action, std::optional<Shortcut> shortcut)
{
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
    // The new copy is told which process it replaces, so that it can wait for this one to
    // end instead of handing over to it as to a running instance.
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(relaunchVariable), QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(env);
    process.startDetached();
    QCoreApplication::quit();
}
