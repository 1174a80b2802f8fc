#pragma once

#include "settingshooks.h"

#include <QCoroTask>
#include <QWidget>

class AiPage;
class GeneralPage;
class PermissionsPage;
class QFrame;
class QListWidget;
class QStackedWidget;
class ShortcutsPage;
class UsagePage;

/// The sidebar's pages, in sidebar order.
enum class SettingsPage { Ai, Usage, Shortcuts, Permission, General };

namespace SettingsPages {
inline constexpr std::array<SettingsPage, 5> all = {SettingsPage::Ai, SettingsPage::Usage, SettingsPage::Shortcuts,
                                                    SettingsPage::Permission, SettingsPage::General};
/// "ai", "usage", "shortcuts", "permission", "general".
QString rawValue(SettingsPage page);
std::optional<SettingsPage> fromRawValue(const QString &raw);
/// A page as a user names it on the command line: its raw value, or "permissions".
std::optional<SettingsPage> fromName(const QString &name);
QString title(SettingsPage page);
} // namespace SettingsPages

/**
 * The settings window: a sidebar of five pages, every control written through to the
 * settings at once (no Save or Cancel). Made once per process; closing it keeps its state
 * for the next `showSettings()`.
 */
class SettingsWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsHooks hooks, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    /// Shows the window (the first time: reads the key and starts the permission poll),
    /// brings it to the front, then emits `shown` and chooses the page and focus that
    /// the missing key or permission ask for.
    /// `page`: the page the user asked for, chosen over the one a missing key or
    /// permission would choose.
    void showSettings(std::optional<SettingsPage> page = std::nullopt);
    void focusForKeyState();

    SettingsPage page() const;
    void selectPage(SettingsPage page);
    /// Whether the sidebar shows its orange dot on `page`.
    bool showsDot(SettingsPage page) const;

    AiPage *aiPage() const { return m_ai; }
    UsagePage *usagePage() const { return m_usage; }
    ShortcutsPage *shortcutsPage() const { return m_shortcuts; }
    PermissionsPage *permissionsPage() const { return m_permissions; }
    GeneralPage *generalPage() const { return m_general; }
    QListWidget *sidebar() const { return m_sidebar; }
    QWidget *pageWidget(SettingsPage page) const;

    /// Redraws every text in the interface language (the window title keeps its own).
    void retranslate();

    /// The window's size in points.
    static constexpr QSize windowSize{680, 460};
    static constexpr int sidebarWidth = 170;

    /// Whether the window must open at start-up: the current provider has no key (or an
    /// empty one), or accessibility is off.
    static bool needsFirstRun(const std::optional<QString> &key, bool accessibilityOn);
    /// The same, reading the key of the stored provider from the keyring.
    static QCoro::Task<bool> firstRunCheck(bool accessibilityOn);

Q_SIGNALS:
    /// Each time `showSettings` has shown the window.
    void shown();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateDots();
    void updateColours();

    SettingsHooks m_hooks;
    bool m_started = false;
    QListWidget *m_sidebar;
    QFrame *m_line;
    QStackedWidget *m_stack;
    AiPage *m_ai;
    UsagePage *m_usage;
    ShortcutsPage *m_shortcuts;
    PermissionsPage *m_permissions;
    GeneralPage *m_general;
};
