// The macOS words, as the texts stand there; other builds compile their own table
// (platformtexts_linux.cpp).

#include "platformtexts_p.h"

namespace PlatformTexts {
namespace {

// Lookup goes by id, so the order of the rows is free, but each Id needs its row here even when
// the Mac shows nothing for it. An empty literal, unlike a null pointer, still gives the lookup a
// terminated string to convert.
constexpr Row table[] = {
    Row{Id::accessibilityNeeded,
        u"需要「辅助功能」权限才能读取和替换选中的文字。点「去授权」，在列表里打开 Tavrin 的开关即可。",
        u"Tavrin needs Accessibility access to read and replace selected text. Click Grant Access and turn on Tavrin."},
    Row{Id::screenRecordingNeeded,
        u"截图翻译需要「屏幕录制」权限。点「去授权」打开 Tavrin 的开关，然后在设置的「权限」页点「重新打开 Tavrin」。",
        u"Screenshot translation needs Screen Recording access. Click Grant Access, turn on Tavrin, then click Reopen Tavrin on the Permissions page in Settings."},
    Row{Id::screenshotTargetCaption,
        u"原文是中文时翻成英文；图片只在本机识别，不会上传。",
        u"Chinese text goes to English. Images are read on this Mac and never uploaded."},
    Row{Id::screenRecordingCaption,
        u"只在截图翻译时使用，截图在本机识别。开启后需要重新打开 Tavrin。",
        u"Only for screenshot translate; the screenshot is read on this Mac. Reopen Tavrin after turning it on."},
    Row{Id::openAtLoginCaption,
        u"登录 Mac 后在菜单栏待命",
        u"Wait in the menu bar after you log in"},
    Row{Id::includeModifier,
        u"需要包含 ⌘、⌥ 或 ⌃ 中的至少一个。",
        u"Include at least one of ⌘, ⌥ or ⌃."},
    Row{Id::copyKeystroke,
        u"⌘C",
        u"⌘C"},
    // The Mac restricts none of these beyond its own permissions: no rows.
    Row{Id::clipboardAccessGnome, u"", u""},
    Row{Id::clipboardAccessCompositor, u"", u""},
    Row{Id::clipboardAccessOther, u"", u""},
    Row{Id::keySynthesisPortal, u"", u""},
    Row{Id::keySynthesisCompositor, u"", u""},
    Row{Id::keySynthesisOther, u"", u""},
    Row{Id::screenshotsGnome, u"", u""},
    Row{Id::screenshotsPortal, u"", u""},
};
// Stops the build when a row is missing or doubled. With 15 ids, a table of 15 rows that repeats
// one id must lack another, and the count of that id is then 0 or 2 instead of 1.
static_assert(hasEveryTextOnce(table));

} // namespace

// The span points into the constant array above, which lives as long as the program, so callers
// may keep it.
std::span<const Row> rows()
{
    return table;
}

bool writesShortcutSymbols()
{
    return true;
}

} // namespace PlatformTexts
