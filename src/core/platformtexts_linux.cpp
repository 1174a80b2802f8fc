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
    // Wayland desktops decide per desktop what an application may do; X11 restricts none
    // of these, so the rows are not shown there.
    Row{Id::clipboardAccessGnome,
        u"GNOME 只把剪贴板交给前台窗口：后台的应用无法读写它，也没有可以打开的开关。Tavrin 改用辅助功能读取和替换；应用不支持时请自己复制文字。",
        u"GNOME gives the clipboard only to the window in front: no application in the background can read or write it, and there is no switch for it. Tavrin reads and replaces through accessibility instead; where an application does not allow that, copy the text yourself."},
    Row{Id::clipboardAccessCompositor,
        u"通过混成器的剪贴板管理协议（data-control，KWin 和 sway 等 wlroots 混成器都提供）使用，无需授权。显示「未开启」表示混成器没有提供它。",
        u"Used through the compositor's clipboard-manager protocol (data-control, offered by KWin and by wlroots compositors such as sway); nothing to grant. Off means the compositor does not offer it."},
    Row{Id::clipboardAccessOther,
        u"这个桌面不向后台的应用提供剪贴板。Tavrin 改用辅助功能读取和替换。",
        u"This desktop gives the clipboard to no application in the background. Tavrin reads and replaces through accessibility instead."},
    Row{Id::keySynthesisPortal,
        u"桌面第一次询问是否允许 Tavrin 远程控制键盘时，请选择允许。拒绝之后，Tavrin 下次需要按键时会再次询问。",
        u"When the desktop first asks whether Tavrin may control the keyboard (remote interaction), allow it. After a refusal Tavrin asks again the next time it needs to press a key."},
    Row{Id::keySynthesisCompositor,
        u"通过混成器的虚拟键盘协议按键（sway 等 wlroots 混成器提供），无需授权。显示「未开启」表示混成器没有提供它。",
        u"Keys are pressed through the compositor's virtual-keyboard protocol (offered by wlroots compositors such as sway); nothing to grant. Off means the compositor does not offer it."},
    Row{Id::keySynthesisOther,
        u"这个桌面不允许应用模拟按键：替换通过辅助功能进行，不行时结果卡片提供「复制」。",
        u"This desktop lets no application press keys: Replace works through accessibility, and where it cannot, the card offers Copy."},
    Row{Id::screenshotsGnome,
        u"GNOME 第一次询问时，请允许 Tavrin 截取屏幕；GNOME 会记住你的回答。",
        u"When GNOME first asks, allow Tavrin to take screenshots; GNOME remembers the answer."},
    Row{Id::screenshotsPortal,
        u"通过桌面的截图门户截取屏幕，需要 xdg-desktop-portal 和这个桌面的后端（KDE 或 wlr，wlroots 还需要 PipeWire）在运行；无需授权。",
        u"Screenshots go through the desktop's Screenshot portal: xdg-desktop-portal with this desktop's backend (KDE or wlr; wlroots also needs PipeWire) must be running. Nothing to grant."},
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
