#include "platformtexts.h"

#include "strings.h"

#include <array>

namespace PlatformTexts {

namespace {

struct Row {
    Id id;
    const char *macChinese;
    const char *macEnglish;
    const char *linuxChinese;
    const char *linuxEnglish;
};

// Reading goes through the desktop's accessibility bus; toolkits only build their
// accessible tree when the bus is enabled at their start, hence the "reopen" advice.
// The screen can always be captured on X11, so that row's Linux texts are never shown.
constexpr std::array rows{
    Row{Id::accessibilityNeeded,
        "需要「辅助功能」权限才能读取和替换选中的文字。点「去授权」，在列表里打开 Tavrin 的开关即可。",
        "Tavrin needs Accessibility access to read and replace selected text. Click Grant Access and turn on Tavrin.",
        "需要打开桌面的「辅助功能」才能读取和替换选中的文字。点「去授权」即可打开。之前已经打开的应用要重新打开后才能通过辅助功能读取，对它们 Tavrin 仍会用复制来读取。",
        "Tavrin needs the desktop's accessibility support to read and replace selected text. Click Grant Access to turn it on. Applications that were already open must be reopened to be read through accessibility; until then Tavrin reads them by copying."},
    Row{Id::screenRecordingNeeded,
        "截图翻译需要「屏幕录制」权限。点「去授权」打开 Tavrin 的开关，然后在设置的「权限」页点「重新打开 Tavrin」。",
        "Screenshot translation needs Screen Recording access. Click Grant Access, turn on Tavrin, then click Reopen Tavrin on the Permissions page in Settings.",
        "截图翻译需要截取屏幕的权限。点「去授权」打开它，然后在设置的「权限」页点「重新打开 Tavrin」。",
        "Screenshot translation needs permission to capture the screen. Click Grant Access to allow it, then click Reopen Tavrin on the Permissions page in Settings."},
};

const Row &row(Id id)
{
    for (const Row &r : rows) {
        if (r.id == id)
            return r;
    }
    return rows.front();
}

} // namespace

QString macText(Id id, bool chinese)
{
    const Row &r = row(id);
    return QString::fromUtf8(chinese ? r.macChinese : r.macEnglish);
}

QString localText(Id id, bool chinese)
{
#if defined(Q_OS_MACOS)
    return macText(id, chinese);
#else
    const Row &r = row(id);
    return QString::fromUtf8(chinese ? r.linuxChinese : r.linuxEnglish);
#endif
}

QString text(Id id)
{
    return localText(id, L::isChinese());
}

} // namespace PlatformTexts
