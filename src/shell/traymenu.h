#pragma once

#include "core/clock.h"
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
 * The tray icon's menu, complete at all times: a StatusNotifierItem host reads the
 * exported menu before it opens it (xfce4-panel shows its own menu instead of an empty
 * one), so the menu is built at once and built again whenever what it shows changes:
 * the settings file (interface language, target languages, shortcuts, from this process
 * or another), the accessibility switch, a known update, or what the owner reports
 * through refreshSoon(). Opening it only checks; nothing is rebuilt while unchanged, so
 * a host that holds the menu open keeps its items. Translate and Screenshot Translate
 * run 0.2 s after the choice, once the menu has closed and the focus is back where the
 * user left it.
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
    /// Rebuilds when what the menu would show differs from what it shows.
    void refresh();
    /// refresh() from the event loop: safe inside an item's own action, and several
    /// changes in a row cost one look.
    void refreshSoon();
    /// How many times the menu has been built (tests).
    int builds() const { return m_builds; }
    /// Makes the wait before a chosen run starts (real time by default).
    void setSleeper(Clock::Sleeper sleep) { m_sleep = std::move(sleep); }

    /// The menu's key text of a shortcut: its key with the modifiers, when the key name
    /// is one character; none otherwise (F5, Space).
    static QKeySequence keySequence(const Shortcut &shortcut);

private:
    void later(std::function<void()> action);
    /// Everything the menu shows, as text: equal texts, equal menus.
    QString content() const;
    void watchSettingsFile();

    QMenu &m_menu;
    QPointer<QMenu> m_languages;
    platform::Accessibility &m_accessibility;
    Actions m_actions;
    Clock::Sleeper m_sleep = Clock::sleep;
    QString m_shown;
    int m_builds = 0;
    bool m_refreshQueued = false;
};
