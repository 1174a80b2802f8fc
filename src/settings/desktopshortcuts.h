#pragma once

#include "settings/shortcut.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

/**
 * Where a Wayland session's global shortcuts come from. A Wayland client cannot grab keys,
 * so the desktop has to run `tavrin app translate|screenshot` itself: KDE through its
 * shortcut service, GNOME through custom key bindings we write on request, sway and other
 * wlroots compositors through a line in their configuration. In an X11 session the
 * application grabs the keys itself.
 */
namespace DesktopShortcuts {

/// The parts of the process environment that decide the route.
struct Environment {
    QString sessionType;    ///< XDG_SESSION_TYPE
    QString currentDesktop; ///< XDG_CURRENT_DESKTOP, a colon-separated list
    bool waylandDisplay = false; ///< WAYLAND_DISPLAY is set
    /// SWAYSOCK / HYPRLAND_INSTANCE_SIGNATURE: the compositor's own variables, which name
    /// it where XDG_CURRENT_DESKTOP is left unset (sway does not set it).
    bool swaySocket = false;
    bool hyprlandInstance = false;

    static Environment fromProcess();
};

enum class Route {
    GrabbedHere,      ///< X11: the application's own key grabs and recorder
    DesktopService,   ///< KDE Plasma on Wayland: registered with the desktop
    GnomeKeyBindings, ///< GNOME on Wayland: custom key bindings, written on request
    CompositorConfig, ///< sway, Hyprland: a line in the compositor's configuration
    OtherWayland,     ///< any other Wayland desktop: its own key settings run the command
};

/// One action's line for the compositor's configuration (or, elsewhere, its command).
struct ConfigLine {
    ShortcutAction action;
    QString line;
};

struct Plan {
    Route route = Route::GrabbedHere;
    /// The desktop's name as users know it ("GNOME", "sway", "Hyprland"); empty on X11.
    QString desktop;
    /// Where the configuration lines go ("~/.config/sway/config"); empty when none.
    QString configFile;
    /// CompositorConfig: the lines to add; OtherWayland: each action's command.
    QList<ConfigLine> lines;
};

/// Whether this is a Wayland session: WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland".
bool isWayland(const Environment &env);

/// The route for `env` and, where lines are shown, the lines for `shortcuts` (missing
/// actions take their defaults).
Plan plan(const Environment &env, const QMap<ShortcutAction, Shortcut> &shortcuts);

/// "tavrin app translate" / "tavrin app screenshot".
QString command(ShortcutAction action);

/// The X keysym name of the shortcut's key ("e", "2", "minus", "F5", "Page_Up"); empty
/// when the key code is not one a shortcut can use.
QString keysymName(const Shortcut &shortcut);

/// GNOME's accelerator form: "<Control><Shift>e"; empty for an unusable key.
QString gnomeAccelerator(const Shortcut &shortcut);
/// sway's: "Ctrl+Shift+e" (Super is Mod4 there).
QString swayKeys(const Shortcut &shortcut);
/// Hyprland's modifiers and key: "CTRL SHIFT, E".
QString hyprlandKeys(const Shortcut &shortcut);

/// A GNOME accelerator as the recorder shows keys ("<Control><Shift>e" → "Ctrl+Shift+E");
/// absent when the text is no accelerator (unknown modifier, stray characters). An empty
/// accelerator means the binding is switched off and gives an empty string.
std::optional<QString> displayGnomeAccelerator(const QString &accelerator);

} // namespace DesktopShortcuts
