/*
 * Looks up a text by its id in one table and returns it in the interface language, in macOS or
 * Linux words. Both forms are compiled everywhere, so either can be read on any platform; only
 * text() chooses by platform, at compile time.
 */
#include "platformwords.h"

#include "core/strings.h"

#include <array>

namespace PlatformWords {
namespace {

struct Row {
    Text text;
    const char16_t *macChinese;
    const char16_t *macEnglish;
    const char16_t *linuxChinese;
    const char16_t *linuxEnglish;
};

// The size must match the rows: one more does not compile, one fewer leaves a zeroed row with null
// texts.
constexpr std::array<Row, 5> table = {{
    {Text::ScreenshotTargetCaption,
     u"原文是中文时翻成英文；图片只在本机识别，不会上传。",
     u"Chinese text goes to English. Images are read on this Mac and never uploaded.",
     u"原文是中文时翻成英文；图片只在本机识别，不会上传。",
     u"Chinese text goes to English. Images are read on this computer and never uploaded."},
    {Text::ScreenRecordingCaption,
     u"只在截图翻译时使用，截图在本机识别。开启后需要重新打开 Tavrin。",
     u"Only for screenshot translate; the screenshot is read on this Mac. Reopen Tavrin after turning it on.",
     // X11 has no such permission: the row is left out there.
     u"",
     u""},
    {Text::OpenAtLoginCaption,
     u"登录 Mac 后在菜单栏待命",
     u"Wait in the menu bar after you log in",
     u"登录后在系统托盘待命",
     u"Wait in the system tray after you log in"},
    {Text::IncludeModifier,
     u"需要包含 ⌘、⌥ 或 ⌃ 中的至少一个。",
     u"Include at least one of ⌘, ⌥ or ⌃.",
     u"需要包含 Ctrl、Alt 或 Super 中的至少一个。",
     u"Include at least one of Ctrl, Alt or Super."},
    // The system asks on macOS; the accessibility bus is switched on directly.
    {Text::GrantAccess, u"去授权", u"Grant Access…", u"开启", u"Turn On"},
}};

// Finds the row by its id, so the table's order is free. An id without a row gets the first row's
// texts.
const Row &row(Text text)
{
    for (const Row &r : table) {
        if (r.text == text)
            return r;
    }
    return table.front();
}

} // namespace

QString macText(Text text)
{
    const Row &r = row(text);
    // The language is picked at each call, so callers must ask again after it changes.
    return L::pick(QString::fromUtf16(r.macChinese), QString::fromUtf16(r.macEnglish));
}

QString linuxText(Text text)
{
    const Row &r = row(text);
    return L::pick(QString::fromUtf16(r.linuxChinese), QString::fromUtf16(r.linuxEnglish));
}

QString text(Text text)
{
#if defined(Q_OS_MACOS)
    return macText(text);
#else
    return linuxText(text);
#endif
}

} // namespace PlatformWords
