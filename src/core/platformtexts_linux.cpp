// The Linux words for what macOS names its own way; the macOS build compiles
// platformtexts_macos.cpp instead.

#include "platformtexts_p.h"

namespace PlatformTexts {
namespace {

constexpr Row table[] = {
    // Reading goes through the desktop's accessibility bus; toolkits only build their
    // accessible tree when the bus is enabled at their start, hence the "reopen" advice.
    Row{Id::accessibilityNeeded,
        u"需要打开桌面的「辅助功能」才能读取和替换选中的文字。点「去授权」即可打开。之前已经打开的应用要重新打开后才能通过辅助功能读取，对它们 Tavrin 仍会用复制来读取。",
        u"Tavrin needs the desktop's accessibility support to read and replace selected text. Click Grant Access to turn it on. Applications that were already open must be reopened to be read through accessibility; until then Tavrin reads them by copying."},
    // The screen can always be captured on X11, so these are never shown there.
    Row{Id::screenRecordingNeeded,
        u"截图翻译需要截取屏幕的权限。点「去授权」打开它，然后在设置的「权限」页点「重新打开 Tavrin」。",
        u"Screenshot translation needs permission to capture the screen. Click Grant Access to allow it, then click Reopen Tavrin on the Permissions page in Settings."},
    Row{Id::screenshotTargetCaption,
        u"原文是中文时翻成英文；图片只在本机识别，不会上传。",
        u"Chinese text goes to English. Images are read on this computer and never uploaded."},
    // X11 has no such permission: the row is left out there.
    Row{Id::screenRecordingCaption,
        u"",
        u""},
    Row{Id::openAtLoginCaption,
        u"登录后在系统托盘待命",
        u"Wait in the system tray after you log in"},
    Row{Id::includeModifier,
        u"需要包含 Ctrl、Alt 或 Super 中的至少一个。",
        u"Include at least one of Ctrl, Alt or Super."},
    Row{Id::copyKeystroke,
        u"Ctrl+C",
        u"Ctrl+C"},
};
static_assert(hasEveryTextOnce(table));

} // namespace

std::span<const Row> rows()
{
    return table;
}

bool writesShortcutSymbols()
{
    return false;
}

} // namespace PlatformTexts
