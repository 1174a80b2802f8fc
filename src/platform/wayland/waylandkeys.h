#pragma once

#include "platform/keys.h"

#include <QString>

#include <memory>

namespace platform::wayland {

/// How keys reach the focused application in this Wayland session.
enum class KeyRoute {
    None,                ///< the compositor offers no way: nothing is sent
    VirtualKeyboard,     ///< zwp_virtual_keyboard_v1 (wlroots compositors: sway, Hyprland, …)
    KWinFakeInput,       ///< org_kde_kwin_fake_input (KWin; the program's desktop file must
                         ///< list it in X-KDE-Wayland-Interfaces)
    MutterRemoteDesktop, ///< org.gnome.Mutter.RemoteDesktop on the session bus (GNOME Shell)
};

/// A key synthesizer of the Wayland session, with the route it takes.
///
/// No route can read the user's held modifiers. A virtual keyboard has a modifier state of
/// its own, so the application sees exactly the modifiers asked for; KWin keeps one state
/// for all its keyboards, and the chord first releases every modifier key there. mutter
/// also keeps one state but takes no release of another device's key, so there a modifier
/// the user still holds joins the chord.
class WaylandKeySynthesizer : public KeySynthesizer
{
public:
    virtual KeyRoute route() const = 0;
    /// Whether a chord arrives with exactly its own modifiers even while the user still
    /// holds others; when false, the caller waits for the user to let go first.
    virtual bool keepsHeldModifiersOut() const = 0;
};

/// The first route this session offers, in the order virtual keyboard, KWin's fake input,
/// mutter's RemoteDesktop; else one whose canPostKeys() is false. Never null.
std::unique_ptr<WaylandKeySynthesizer> createWaylandKeySynthesizer();
std::unique_ptr<KeySynthesizer> createWaylandKeys();

/// "virtual keyboard", "KWin fake input", "GNOME remote desktop", "none".
QString keyRouteName(KeyRoute route);

/// The Linux input code (linux/input-event-codes.h) and X keysym of a macOS ANSI virtual
/// key code; {0, 0} for one without an equivalent.
struct KeyCodes {
    quint32 evdev = 0;
    quint32 keysym = 0;
};
KeyCodes keyCodesFor(quint16 keyCode);

} // namespace platform::wayland
