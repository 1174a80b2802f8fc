#pragma once

#include <QString>

/**
 * The texts that name a macOS-only thing (the Mac, the menu bar, the ⌘ ⌥ ⌃ symbols, the
 * System Settings pages) with the words this platform uses instead. Every such pair is
 * in the one table of platformwords.cpp, so a port sees them together.
 */
namespace PlatformWords {

enum class Text {
    ScreenshotTargetCaption,
    ScreenRecordingCaption,
    OpenAtLoginCaption,
    IncludeModifier,
    GrantAccess,
};

/// The text in this platform's words and the interface language.
QString text(Text text);
/// The macOS form, in the interface language.
QString macText(Text text);
/// The Linux form, in the interface language.
QString linuxText(Text text);

} // namespace PlatformWords
