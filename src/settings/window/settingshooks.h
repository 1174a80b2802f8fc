#pragma once

#include "settings/desktopshortcuts.h"
#include "settings/hotkeys.h"
#include "settings/shortcut.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class AccessibilitySwitch;
}
namespace GnomeKeys {
class Store;
}

/// Applies `shortcut` to `action`, or restores the action's default when given none.
using ShortcutApplier = std::function<ShortcutResult(ShortcutAction action, std::optional<Shortcut> shortcut)>;

/// An applier that only checks the other action and stores: for a settings window that
/// runs without the global hot keys (the standalone window, tests).
ShortcutResult storeShortcut(ShortcutAction action, std::optional<Shortcut> shortcut);

/// Whether the application opens when the user logs in.
class LoginItemSwitch
{
public:
    LoginItemSwitch() = default;
    virtual ~LoginItemSwitch() = default;
    LoginItemSwitch(const LoginItemSwitch &) = delete;
    LoginItemSwitch &operator=(const LoginItemSwitch &) = delete;

    /// Read from the system each time.
    virtual bool isEnabled() const = 0;
    /// Whether the system still waits for the user's approval of an enabled item.
    virtual bool needsApproval() const { return false; }
    /// Registers or removes the item; failures are logged, the state re-read shows them.
    virtual void set(bool enabled) = 0;
};

/// What the settings window needs of the application around it. Every member may be left
/// empty; the window then does without (see each member).
struct SettingsHooks {
    /// After a provider switch, a change of the Translate language or of the interface language.
    std::function<void()> onChange;
    /// Empty: storeShortcut.
    ShortcutApplier applyShortcut;
    /// The global hot keys ignore presses while paused (set while a shortcut is recorded).
    std::function<void(bool paused)> pauseHotKeys;
    /// Not owned; must outlive the window. Null: accessibility counts as off.
    platform::AccessibilitySwitch *accessibility = nullptr;
    /// Null: the "Open at login" switch is off and does nothing.
    std::shared_ptr<LoginItemSwitch> loginItem;
    /// Whether the screen may be captured; empty: always (X11 asks nobody).
    std::function<bool()> screenCaptureAllowed;
    /// Whether another application's clipboard can be read and written from here; empty:
    /// the row is left out (a session that restricts nobody's clipboard).
    std::function<bool()> clipboardAllowed;
    /// Whether keys can be pressed in other applications; empty: the row is left out.
    std::function<bool()> keysAllowed;
    /// Whether the session tells of other applications' selections at all (raw input or
    /// accessibility events); empty: it does. Without, the toolbar switches are off.
    std::function<bool()> caretToolbarAvailable;
    /// Whether the buttons can stand only beside text whose screen place is told; empty: no.
    std::function<bool()> caretToolbarOnlyWherePlaceKnown;
    /// Asks for screen capture and opens the system page for it; empty: nothing to ask.
    std::function<void()> requestScreenCapture;
    /// Starts a new copy of the application and ends this one; empty: relaunchApplication.
    std::function<void()> relaunch;
    /// The keysym a key gives without modifiers, from its native scan code (recording
    /// Shift+2 as the 2 key); empty or absent: taken from the key event itself.
    std::function<std::optional<quint32>(quint32 nativeScanCode)> baseKeysym;
    /// The General page's "Check for Updates…" button; empty: no button.
    std::function<void()> checkForUpdates;
    /// The session whose shortcut route the Shortcuts page shows; empty: this process's.
    std::function<DesktopShortcuts::Environment()> desktopEnvironment;
    /// Where GNOME's custom key bindings are read and written; null: the gsettings command.
    std::shared_ptr<GnomeKeys::Store> gnomeKeys;
};

/// Starts this program again without arguments, as a new process without shell text, and
/// quits this one (also when the start fails). An application that lets only one copy
/// run gives up its claim first, or the new copy would hand over to this one.
void relaunchApplication();
