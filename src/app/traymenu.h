#pragma once

#include "settings/shortcut.h"

#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {
class Accessibility;
}

/**
 * The tray icon's menu. It is emptied and filled again every time it is about to open,
 * so titles, check marks, shortcut texts and the accessibility warning always follow the
 * current settings. Translate and Screenshot Translate run 0.2 s after the choice, once
 * the menu has closed and the focus is back where the user left it.
 */
class TrayMenu final : public QObject
{
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> translate;
        std::function<void()> screenshot;
        std::function<void()> grantAccessibility;
        std::function<void()> showAbout;
        std::function<void()> quit;
        /// The settings window's item; no item while empty.
        std::function<void()> openSettings;
        /// After "Settings…": the install item's title while an update is known (none
        /// otherwise), its action, and the check item's title and action; no items while empty.
        std::function<std::optional<QString>()> installUpdateTitle;
        std::function<void()> installUpdate;
        std::function<QString()> checkForUpdatesTitle;
        std::function<void()> checkForUpdates;
    };

    static constexpr std::chrono::milliseconds runDelay{200};

    TrayMenu(QMenu &menu, platform::Accessibility &accessibility, Actions actions, QObject *parent = nullptr);

    /// Empties the menu and builds it from the settings as they are now.
    void rebuild();

    /// The menu's key text of a shortcut: its key with the modifiers, when the key name
    /// is one character; none otherwise (F5, Space).
    static QKeySequence keySequence(const Shortcut &shortcut);

private:
    void later(std::function<void()> action);

    QMenu &m_menu;
    QPointer<QMenu> m_languages;
    platform::Accessibility &m_accessibility;
    Actions m_actions;
};
