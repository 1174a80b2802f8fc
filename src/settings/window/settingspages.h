#pragma once

#include "formwidgets.h"
#include "settingshooks.h"

#include "settings/gnomekeybindings.h"

#include <QMap>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class ShortcutRecorder;

/// Target languages and the caret toolbar's two switches.
class UsagePage final : public Form::Page
{
    Q_OBJECT
public:
    explicit UsagePage(QWidget *parent = nullptr);
    void retranslate();

    QComboBox *targetPicker() const { return m_target; }
    QComboBox *screenshotPicker() const { return m_screenshot; }
    QCheckBox *caretToolbarSwitch() const { return m_caret; }
    QCheckBox *readingToolbarSwitch() const { return m_reading; }
    /// Where the session tells of no selection, both switches show off and cannot be
    /// turned on, and the section says why; the stored choices stay as they are.
    void setToolbarAvailable(bool available);
    bool toolbarAvailable() const { return m_toolbarAvailable; }
    /// The buttons appear only beside text whose place on the screen the application
    /// tells (a Wayland session: X applications under Xwayland): the section says so.
    void setToolbarOnlyWherePlaceKnown(bool only);
    Form::Caption *toolbarNote() const { return m_buttons->footer(); }

Q_SIGNALS:
    void translateTargetChanged();

private:
    void fillLanguages(QComboBox *picker, const QString &code);

    Form::Section *m_languages;
    Form::Section *m_buttons;
    Form::Row *m_targetRow, *m_screenshotRow, *m_caretRow, *m_readingRow;
    QComboBox *m_target;
    QComboBox *m_screenshot;
    QCheckBox *m_caret;
    QCheckBox *m_reading;
    bool m_toolbarAvailable = true;
    bool m_toolbarOnlyWherePlaceKnown = false;
};

/// The two shortcut recorders.
class ShortcutsPage final : public Form::Page
{
    Q_OBJECT
public:
    explicit ShortcutsPage(const SettingsHooks &hooks, QWidget *parent = nullptr);
    void retranslate();
    ShortcutRecorder *recorder(ShortcutAction action) const;

    /// How this session's desktop runs the shortcuts (GrabbedHere in an X11 session, where
    /// the page is the recorders alone).
    DesktopShortcuts::Route route() const { return m_plan.route; }
    /// Reads GNOME's key bindings again and shows them.
    void refreshDesktop();

    // The desktop section's parts; null where the route has none.
    Form::Section *desktopSection() const { return m_desktop; }
    QLabel *desktopText() const { return m_desktopText; }
    QLabel *gnomeBinding(ShortcutAction action) const { return m_rows.value(action).bound; }
    QPushButton *gnomeAddButton() const { return m_gnomeAdd; }
    QPushButton *gnomeRemoveButton() const { return m_gnomeRemove; }
    QLineEdit *configLine(ShortcutAction action) const { return m_rows.value(action).line; }
    QPushButton *copyButton(ShortcutAction action) const { return m_rows.value(action).copy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildDesktopSection();
    void updateDesktop();
    void writeGnome(bool add);
    QMap<ShortcutAction, Shortcut> chosen() const;

    Form::Section *m_section;
    Form::Row *m_screenshotRow, *m_translateRow;
    ShortcutRecorder *m_screenshot;
    ShortcutRecorder *m_translate;

    DesktopShortcuts::Environment m_environment;
    DesktopShortcuts::Plan m_plan;
    std::shared_ptr<GnomeKeys::Store> m_gnome;
    GnomeKeys::State m_gnomeState;
    QString m_gnomeWriteError;
    struct ActionRow {
        Form::Row *row = nullptr;
        QLabel *bound = nullptr;
        QLineEdit *line = nullptr;
        QPushButton *copy = nullptr;
    };
    QMap<ShortcutAction, ActionRow> m_rows;
    Form::Section *m_desktop = nullptr;
    QLabel *m_desktopText = nullptr;
    QPushButton *m_gnomeAdd = nullptr;
    QPushButton *m_gnomeRemove = nullptr;
};

/// A granted or missing permission: a symbol and "On" / "Off".
class PermissionStatus final : public QWidget
{
    Q_OBJECT
public:
    explicit PermissionStatus(QWidget *parent = nullptr);
    void setGranted(bool granted);
    bool isGranted() const { return m_granted; }
    /// Without a way to grant it from here, the button never shows; the row's caption
    /// says how.
    void setGrantable(bool grantable);
    QPushButton *grantButton() const { return m_grant; }
    QLabel *label() const { return m_label; }
    void retranslate();

private:
    bool m_granted = false;
    bool m_grantable = true;
    QWidget *m_symbol;
    QLabel *m_label;
    QPushButton *m_grant;
};

/// Accessibility, the clipboard, key presses and screen recording, each where the session
/// restricts it, followed once a second while the window exists; each row's caption says
/// how this desktop grants it.
class PermissionsPage final : public Form::Page
{
    Q_OBJECT
public:
    explicit PermissionsPage(const SettingsHooks &hooks, QWidget *parent = nullptr);
    void retranslate();

    /// Starts the poll (when the window first appears); further calls do nothing.
    void startPolling();
    /// Reads both states now.
    void poll();
    bool trusted() const { return m_trusted; }
    bool screenTrusted() const { return m_screenTrusted; }

    static constexpr std::chrono::milliseconds pollInterval{1000};

    PermissionStatus *accessibilityStatus() const { return m_accessibility; }
    PermissionStatus *screenStatus() const { return m_screen; }
    /// The Screen Recording row; left out where screen capture needs nobody's permission.
    QWidget *screenRow() const { return m_screenRow; }
    /// The clipboard and key rows; left out where the session restricts neither.
    Form::Row *clipboardRow() const { return m_clipboardRow; }
    Form::Row *keysRow() const { return m_keysRow; }
    PermissionStatus *clipboardStatus() const { return m_clipboard; }
    PermissionStatus *keysStatus() const { return m_keys; }
    QString screenCaption() const;
    QPushButton *reopenButton() const { return m_reopen; }
    Form::Caption *reopenAppsNote() const { return m_section->footer(); }

Q_SIGNALS:
    void trustedChanged(bool trusted);

private:
    void refresh();

    SettingsHooks m_hooks;
    bool m_trusted = false;
    bool m_screenTrusted = true;
    bool m_clipboardAllowed = true;
    bool m_keysAllowed = true;
    DesktopShortcuts::Route m_route = DesktopShortcuts::Route::GrabbedHere;
    bool m_askedForScreen = false;
    bool m_turnedOnAccessibility = false;
    QTimer m_poll;
    Form::Section *m_section;
    Form::Row *m_accessibilityRow, *m_screenRow, *m_clipboardRow, *m_keysRow;
    PermissionStatus *m_clipboard;
    PermissionStatus *m_keys;
    PermissionStatus *m_accessibility;
    PermissionStatus *m_screen;
    QPushButton *m_reopen;
};

/// Interface language, version, login item, update checks, statistics.
class GeneralPage final : public Form::Page
{
    Q_OBJECT
public:
    explicit GeneralPage(std::shared_ptr<LoginItemSwitch> loginItem, QWidget *parent = nullptr);
    void retranslate();
    /// Reads the login item's state again.
    void readLoginItem();

    QComboBox *languagePicker() const { return m_language; }
    QLabel *versionLabel() const { return m_version; }
    /// Shows the "Check for Updates…" button beside the version, running `check`.
    void setCheckForUpdates(std::function<void()> check);
    QPushButton *checkForUpdatesButton() const { return m_checkUpdates; }
    QCheckBox *openAtLoginSwitch() const { return m_openAtLogin; }
    QCheckBox *automaticUpdatesSwitch() const { return m_updates; }
    QCheckBox *anonymousStatsSwitch() const { return m_stats; }

    /// The version shown: the build's, or an en dash when it has none.
    static QString versionText();

Q_SIGNALS:
    void interfaceLanguageChanged();

private:
    std::shared_ptr<LoginItemSwitch> m_loginItem;
    bool m_needsApproval = false;
    Form::Section *m_section;
    Form::Row *m_languageRow, *m_versionRow, *m_loginRow, *m_updatesRow, *m_statsRow;
    QComboBox *m_language;
    QLabel *m_version;
    QPushButton *m_checkUpdates = nullptr;
    std::function<void()> m_check;
    QCheckBox *m_openAtLogin;
    QPushButton *m_openLoginItems;
    QCheckBox *m_updates;
    QCheckBox *m_stats;
};
