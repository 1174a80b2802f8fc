#pragma once

#include <QString>

/**
 * The texts that name something only macOS has (the Mac, the menu bar, the ⌘ ⌥ ⌃
 * symbols, its privacy pages and permission switches), in the words of the platform
 * this build runs on. Each platform's words are one table in a file of their own,
 * platformtexts_linux.cpp and platformtexts_macos.cpp, with the same rows; CMake
 * compiles the one for the build. Every other text lives in L.
 */
namespace PlatformTexts {

enum class Id {
    /// A run without accessibility trust.
    accessibilityNeeded,
    /// A screenshot run without screen-recording permission.
    screenRecordingNeeded,
    /// Under the screenshot translation target in Settings.
    screenshotTargetCaption,
    /// Under the screen-recording permission in Settings; empty where the platform has
    /// no such permission.
    screenRecordingCaption,
    /// Under "Open at login" in Settings.
    openAtLoginCaption,
    /// A recorded shortcut without a modifier.
    includeModifier,
    /// The Copy keystroke, as the diagnostic log names it.
    copyKeystroke,
    /// How each desktop lets an application use the clipboard, press keys and take
    /// screenshots, under those rows on the Permissions page; empty where the platform
    /// restricts none of them.
    clipboardAccessGnome,
    clipboardAccessCompositor, ///< KDE Plasma and wlroots compositors
    clipboardAccessOther,
    keySynthesisPortal,        ///< GNOME and KDE Plasma: the remote-control consent
    keySynthesisCompositor,    ///< wlroots compositors
    keySynthesisOther,
    screenshotsGnome,
    screenshotsPortal,         ///< KDE Plasma, wlroots and others: the Screenshot portal
    /// Not a text: the number of them, so each table can be checked for all.
    count
};

/// The text of `id` in the interface language (L::isChinese).
QString text(Id id);
/// The text of `id` in Chinese or English.
QString localText(Id id, bool chinese);

/// Whether shortcuts are written with the modifier symbols ("⌘⇧E") rather than the
/// desktop's key names ("Ctrl+Shift+E").
bool writesShortcutSymbols();

} // namespace PlatformTexts
