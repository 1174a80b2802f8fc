/*
 * Supplies the settings window's wording in Chinese and English. A text usually goes to L::pick in
 * both versions, Chinese first, and the chosen one is returned. Nothing is cached here, so whoever
 * shows a text must ask for it again after the interface language changes. Names, numbers and
 * errors are put in through QString place markers or by joining strings. Some texts quote a button
 * label or repeat a promise made in another, so a change of wording may have to be carried over.
 */
#include "settingstexts.h"

#include "core/strings.h"

namespace SettingsTexts {

using L::pick;

QString windowTitle() { return pick(QStringLiteral("Tavrin 设置"), QStringLiteral("Tavrin Settings")); }

QString aiPage() { return pick(QStringLiteral("AI 服务"), QStringLiteral("AI service")); }
QString usagePage() { return pick(QStringLiteral("使用"), QStringLiteral("Usage")); }
QString shortcutsPage() { return pick(QStringLiteral("快捷键"), QStringLiteral("Shortcuts")); }
QString permissionsPage() { return pick(QStringLiteral("权限"), QStringLiteral("Permissions")); }
QString generalPage() { return pick(QStringLiteral("通用"), QStringLiteral("General")); }

QString provider() { return pick(QStringLiteral("服务商"), QStringLiteral("Provider")); }
QString apiAddress() { return pick(QStringLiteral("API 地址"), QStringLiteral("API address")); }
QString apiKey() { return pick(QStringLiteral("API Key"), QStringLiteral("API key")); }
QString apiKeyPlaceholder() { return pick(QStringLiteral("输入 API Key"), QStringLiteral("Enter your API key")); }
QString noKeyYet() { return pick(QStringLiteral("还没有 Key？"), QStringLiteral("No key yet?")); }

// Text of the link to where a key can be got. OpenAICompatible stands for many services with no
// single such place, so it breaks out of the switch and yields a null QString, which a caller can
// detect with isEmpty().
QString keyLink(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return pick(QStringLiteral("在 DeepSeek 开放平台获取"), QStringLiteral("Get one on the DeepSeek platform"));
    case Provider::Gemini: return pick(QStringLiteral("在 Google AI Studio 免费获取"), QStringLiteral("Get one free in Google AI Studio"));
    case Provider::OpenAICompatible: break;
    }
    return {};
}

QString model() { return pick(QStringLiteral("模型"), QStringLiteral("Model")); }
// Appends the mark to the model ID itself: "m1" becomes "m1（推荐）" in Chinese. The result no longer
// equals the ID, so keep the bare ID for comparing or sending.
QString recommended(const QString &model) { return model + pick(QStringLiteral("（推荐）"), QStringLiteral("（recommended）")); }
QString modelPlaceholder() { return pick(QStringLiteral("输入模型 ID"), QStringLiteral("Enter a model ID")); }
QString chooseModel() { return pick(QStringLiteral("选择模型"), QStringLiteral("Choose a model")); }

// Each provider's text ends by naming who receives the selected text, so a provider added here
// needs that sentence too.
QString aiFooter(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek:
        return pick(QStringLiteral("地址已内置，填好 API Key 就能用，国内可直连。翻译时，选中的文字会发给 DeepSeek。"),
                    QStringLiteral("The address is built in, so a key is all you need; fast in mainland China. When you translate, the selected text is sent to DeepSeek."));
    case Provider::Gemini:
        return pick(QStringLiteral("只提供速度快、费用低的 Flash-Lite 模型。翻译时，选中的文字会发给 Google Gemini。"),
                    QStringLiteral("Only the fast, low-cost Flash-Lite models. When you translate, the selected text is sent to Google Gemini."));
    case Provider::OpenAICompatible:
        return pick(QStringLiteral("可接 OpenAI、OpenRouter 等兼容服务，填写对方的 API 地址和模型。翻译时，选中的文字会发给该服务。"),
                    QStringLiteral("Works with OpenAI, OpenRouter and other compatible services: enter their API address and model. When you translate, the selected text is sent to that service."));
    }
    // The cases above all return, so this line serves only a value that has no case.
    return {};
}

QString checkingKey() { return pick(QStringLiteral("正在验证 API Key…"), QStringLiteral("Checking the API key…")); }
QString keyWorks() { return pick(QStringLiteral("API Key 可用"), QStringLiteral("API key works")); }
QString keyRejected()
{
    return pick(QStringLiteral("API Key 无效或没有权限，请检查是否复制完整、是否已过期。"),
                QStringLiteral("This API key was rejected. Check it was copied in full and is still active."));
}
QString invalidAddress()
{
    return pick(QStringLiteral("API 地址无效，请在设置里填写以 https:// 开头的地址。"),
                QStringLiteral("The API address is invalid. Enter one starting with https:// in Settings."));
}
// The colon leads into the two things announced, dailyCount and updateCheck. The list of what is
// sent also stands in anonymousStatsCaption; change both together with the code that sends the
// count, or the user is told something untrue.
QString whatIsSent()
{
    return pick(QStringLiteral("Tavrin 会自动发送每天一次的匿名计数（随机编号、平台、版本和使用次数，不含任何文字）并检查更新："),
                QStringLiteral("Tavrin sends an anonymous daily count (a random ID, platform, version and number of uses; never any text) "
                               "and checks for updates:"));
}
QString dailyCount() { return pick(QStringLiteral("每日计数"), QStringLiteral("Daily count")); }
QString updateCheck() { return pick(QStringLiteral("检查更新"), QStringLiteral("Update check")); }
// The promise of no key has to agree with AIClient::isLocalAddress, by which
// SettingsWindow::firstRunCheck lets a local server pass without one.
QString localAddressCaption()
{
    return pick(QStringLiteral("本机运行的模型（Ollama、llama.cpp、LM Studio）可以用 http://localhost 或 http://127.0.0.1 地址，无需 API Key。"),
                QStringLiteral("A model on this computer (Ollama, llama.cpp, LM Studio) works at http://localhost or http://127.0.0.1, "
                               "without an API key."));
}
// Both languages are filled in before pick chooses. Each chained arg() replaces the lowest marker
// left: "Ollama" takes %1, then 11434 takes %2, giving "Use Ollama on this computer
// (localhost:11434), no key needed". The name must hold no marker such as %1 of its own, or the
// port would land there.
QString useLocalServer(const QString &name, quint16 port)
{
    return pick(QStringLiteral("使用本机的 %1（localhost:%2），无需 API Key").arg(name).arg(port),
                QStringLiteral("Use %1 on this computer (localhost:%2), no key needed").arg(name).arg(port));
}
QString regionUnsupported()
{
    return pick(QStringLiteral("Gemini 在你所在的地区不可用，请改用 DeepSeek，或通过代理网络使用。"),
                QStringLiteral("Gemini isn't available in your region. Use DeepSeek, or reach Gemini through a proxy."));
}
// Skips pick because the words are the same in both languages: 404 gives "HTTP 404".
QString httpStatus(int code) { return QStringLiteral("HTTP ") + QString::number(code); }
// For a keyring that does not answer at all. keyringRefused is for one that is locked or says no,
// and keyringWaiting for one whose window is still open. Both failure texts ask for the key again
// because it was not stored.
QString keyringUnavailable()
{
    return pick(QStringLiteral("钥匙环没有响应，API Key 无法保存。请确认桌面的钥匙环（Secret Service）正在运行并已解锁，然后重新输入。"),
                QStringLiteral("The keyring isn't answering, so the API key can't be saved. Make sure your desktop's keyring (Secret Service) is running and unlocked, then enter the key again."));
}
QString keyringWaiting()
{
    return pick(QStringLiteral("正在等待钥匙环：请在它弹出的窗口中完成操作（创建钱包或输入密码）。"),
                QStringLiteral("Waiting for the keyring: answer its window (create the wallet or enter its password) to go on."));
}

QString keyringRefused()
{
    return pick(QStringLiteral("钥匙环已锁定或拒绝访问，API Key 没有保存。请解锁后重新输入。"),
                QStringLiteral("The keyring is locked or refused access, so the API key wasn't saved. Unlock it and enter the key again."));
}

QString languages() { return pick(QStringLiteral("翻译语言"), QStringLiteral("Languages")); }
// There are two targets: this one for text in input boxes, and screenshotTo for selected text and
// screenshots.
QString translateTo() { return pick(QStringLiteral("AI 翻译为"), QStringLiteral("Translate to")); }
QString translateToCaption() { return pick(QStringLiteral("用于输入框里的「AI 翻译」。"), QStringLiteral("For Translate in text boxes.")); }
QString screenshotTo() { return pick(QStringLiteral("划词和截图翻译为"), QStringLiteral("Selection and screenshots to")); }
QString showButtons() { return pick(QStringLiteral("选中文字时显示按钮"), QStringLiteral("Show buttons on selected text")); }
QString inTextBoxes() { return pick(QStringLiteral("输入框"), QStringLiteral("In text boxes")); }
QString inTextBoxesCaption() { return pick(QStringLiteral("AI 翻译"), QStringLiteral("Translate")); }
// Fits only a session where both sources are missing: input from other applications and the
// accessibility bus. The last sentence promises that the user's choice is kept, so code that
// disables the switches here must not store them as off.
QString toolbarUnavailable()
{
    return pick(QStringLiteral("此会话既不向 Tavrin 提供其他应用的键盘和鼠标输入，也没有辅助功能总线告知其中的文字选择，所以按钮无法出现。你的选择已保留，在可以使用的会话中照旧生效。"),
                QStringLiteral("This session tells Tavrin neither of the keys and clicks in other applications nor, "
                               "without an accessibility bus, of what is selected in them, so the buttons cannot appear. "
                               "Your choice is kept for sessions where they can."));
}
// For a session where the buttons work in part. SettingsWindow turns this state on only after
// finding that the toolbar is available at all.
QString toolbarOnlyWherePlaceKnown()
{
    return pick(QStringLiteral("在此会话中，按钮只出现在 Xwayland 下运行的应用里：原生 Wayland 应用不告知其文字在屏幕上的位置。"),
                QStringLiteral("In this session the buttons appear in applications that run under Xwayland: native Wayland "
                               "applications do not tell where their text stands on the screen."));
}
QString clipboardAccess() { return pick(QStringLiteral("剪贴板"), QStringLiteral("Clipboard")); }
QString keySynthesis() { return pick(QStringLiteral("模拟按键"), QStringLiteral("Key presses")); }
QString onPages() { return pick(QStringLiteral("网页和文档"), QStringLiteral("On web pages and documents")); }
QString onPagesCaption() { return pick(QStringLiteral("划词翻译"), QStringLiteral("Translate what you read")); }

QString screenshotAction() { return pick(QStringLiteral("截图翻译"), QStringLiteral("Screenshot translate")); }
// shortcutsFooter and translateToCaption quote this label in both languages, so rename it there
// too.
QString translateAction() { return pick(QStringLiteral("AI 翻译"), QStringLiteral("Translate")); }
QString shortcutsFooter()
{
    return pick(QStringLiteral("选中文字后按「AI 翻译」：输入框里的文字直接翻译替换，网页和文档里的文字弹出译文，没有按钮的 App 里也行。截图翻译按下后框选要翻译的区域。点一下快捷键即可修改。"),
                QStringLiteral("Select text and press Translate: text in a text box is translated in place, text on a web page or in a document gets a translation to read, even where no buttons appear. For screenshot translate, drag over the area to translate. Click a shortcut to change it."));
}
QString desktopShortcuts() { return pick(QStringLiteral("在这个桌面上"), QStringLiteral("On this desktop")); }
QString shortcutsByKde()
{
    return pick(QStringLiteral("在 KDE Plasma 的 Wayland 会话里，两个快捷键登记在桌面上：在这里或在 Plasma「系统设置」的「快捷键」里都能修改。"),
                QStringLiteral("In a KDE Plasma Wayland session both shortcuts are registered with the desktop: change them here or under Shortcuts in Plasma's System Settings."));
}
// Spells out the two commands GNOME will run and quotes the addToGnome label. All of them have to
// match what the program accepts and the button shows.
QString shortcutsByGnome()
{
    return pick(QStringLiteral("GNOME 的 Wayland 会话不让 App 自己接收快捷键。点「添加到 GNOME」，Tavrin 会把上面两个快捷键添加为 GNOME 的自定义快捷键，由 GNOME 运行 tavrin app translate 和 tavrin app screenshot；之后也可以在 GNOME「设置 → 键盘」的自定义快捷键里修改。"),
                QStringLiteral("In a GNOME Wayland session apps cannot receive shortcuts themselves. Click Add to GNOME and Tavrin adds the two shortcuts above as GNOME custom shortcuts that run tavrin app translate and tavrin app screenshot; you can change them later among the custom shortcuts of GNOME Settings → Keyboard."));
}
// The prefix is fixed and any translation comes in with the action: "Translate" gives "Tavrin
// Translate". A translated action therefore gives the same entry a different name in each
// interface language.
QString gnomeEntryName(const QString &action) { return QStringLiteral("Tavrin ") + action; }
QString addToGnome() { return pick(QStringLiteral("添加到 GNOME"), QStringLiteral("Add to GNOME")); }
QString updateInGnome() { return pick(QStringLiteral("更新 GNOME 快捷键"), QStringLiteral("Update in GNOME")); }
QString removeFromGnome() { return pick(QStringLiteral("从 GNOME 移除"), QStringLiteral("Remove from GNOME")); }
// Not the same as offInGnome: here nothing has been added, there the shortcut is turned off in
// GNOME.
QString notInGnome() { return pick(QStringLiteral("未添加"), QStringLiteral("Not added")); }
QString offInGnome() { return pick(QStringLiteral("已在 GNOME 里关闭"), QStringLiteral("Off in GNOME")); }
// Quotes the updateInGnome label, so the two change together. That button works in one direction:
// the shortcut set here replaces GNOME's.
QString gnomeDiffers()
{
    return pick(QStringLiteral("GNOME 里的快捷键和这里的不同；点「更新 GNOME 快捷键」改用这里的。"),
                QStringLiteral("GNOME's shortcut differs from the one here; click Update in GNOME to use this one."));
}
// pick chooses the pattern first and arg() fills in only that one, which works because both hold
// the same single marker. The error goes in as received, untranslated.
QString gnomeFailed(const QString &error)
{
    return pick(QStringLiteral("无法读写 GNOME 的快捷键设置：%1"), QStringLiteral("Could not read or write GNOME's shortcut settings: %1")).arg(error);
}
// One arg() call with both values fills the markers in a single pass, so a %1 inside the file path
// stays as it is. The Chinese pattern uses %1 twice and both places are filled. With desktop
// "sway", the English text begins "sway does not let apps receive shortcuts themselves".
QString shortcutsByCompositor(const QString &desktop, const QString &file)
{
    return pick(QStringLiteral("%1 不让 App 自己接收快捷键。把下面两行加到 %1 的配置文件（%2），再重新载入配置："),
                QStringLiteral("%1 does not let apps receive shortcuts themselves. Add these lines to its configuration file (%2), then reload it:"))
        .arg(desktop, file);
}
QString shortcutsByOtherDesktop()
{
    return pick(QStringLiteral("这个 Wayland 桌面不让 App 自己接收快捷键。请在桌面的键盘设置里添加两个自定义快捷键，分别运行下面的命令："),
                QStringLiteral("This Wayland desktop does not let apps receive shortcuts themselves. In its keyboard settings, add two custom shortcuts that run these commands:"));
}
QString copyLine() { return pick(QStringLiteral("复制"), QStringLiteral("Copy")); }
QString lineCopied() { return pick(QStringLiteral("已复制"), QStringLiteral("Copied")); }
QString pressKeys() { return pick(QStringLiteral("按下新快捷键…"), QStringLiteral("Press keys…")); }
QString recorderHelp() { return pick(QStringLiteral("点击后按下新的组合键，Esc 取消"), QStringLiteral("Click, then press the new combination; Esc cancels")); }
QString resetShortcut() { return pick(QStringLiteral("恢复默认"), QStringLiteral("Reset")); }
// Says "the other" because there are two shortcuts, translate and screenshot; a third would need
// wording that names the one in conflict. takenByOtherApp covers a clash outside Tavrin.
QString usedByOther() { return pick(QStringLiteral("另一个功能已在用这个快捷键。"), QStringLiteral("The other action already uses this shortcut.")); }
QString takenByOtherApp()
{
    return pick(QStringLiteral("这个快捷键已被其他 App 占用，换一个试试。"), QStringLiteral("Another app already uses this shortcut. Try another."));
}
QString unusableKey() { return pick(QStringLiteral("这个键不能用作快捷键，换一个试试。"), QStringLiteral("This key can't be used in a shortcut. Try another.")); }
// A single arg() call, so nothing in the action is taken for a marker when the shortcut goes in.
// "Translate" and "Ctrl+T" give "Translate shortcut: Ctrl+T"; the Chinese pattern puts no space
// after the action.
QString keyCapName(const QString &action, const QString &shortcut)
{
    return pick(QStringLiteral("%1快捷键：%2"), QStringLiteral("%1 shortcut: %2")).arg(action, shortcut);
}

QString accessibility() { return pick(QStringLiteral("辅助功能"), QStringLiteral("Accessibility")); }
QString accessibilityCaption()
{
    return pick(QStringLiteral("用来读取和替换你选中的文字，翻译需要。"), QStringLiteral("Reads and replaces the text you select; Translate needs it."));
}
QString screenRecording() { return pick(QStringLiteral("屏幕录制"), QStringLiteral("Screen Recording")); }
QString permissionOn() { return pick(QStringLiteral("已开启"), QStringLiteral("On")); }
QString permissionOff() { return pick(QStringLiteral("未开启"), QStringLiteral("Off")); }
QString reopenTavrin() { return pick(QStringLiteral("重新打开 Tavrin"), QStringLiteral("Reopen Tavrin")); }
QString reopenOtherApps()
{
    return pick(QStringLiteral("辅助功能已开启。开启之前已经打开的 App 需要重新打开，Tavrin 才能读取其中的文字。"),
                QStringLiteral("Accessibility is on. Apps that were already open must be reopened before Tavrin can read their text."));
}

QString interfaceLanguage() { return pick(QStringLiteral("界面语言"), QStringLiteral("Language")); }
QString followSystem() { return pick(QStringLiteral("跟随系统"), QStringLiteral("System")); }
// Both language names are fixed and skip pick, so a user who cannot read the current interface
// language can still find their own.
QString chinese() { return QStringLiteral("中文"); }
QString english() { return QStringLiteral("English"); }
QString version() { return pick(QStringLiteral("版本"), QStringLiteral("Version")); }
// The ellipsis sets this command apart from updateCheck, which has the same words in Chinese.
QString checkForUpdates() { return pick(QStringLiteral("检查更新…"), QStringLiteral("Check for Updates…")); }
QString openAtLogin() { return pick(QStringLiteral("开机自动启动"), QStringLiteral("Open at login")); }
// Only a system that asks the user to approve login items shows these two.
QString loginApproval()
{
    return pick(QStringLiteral("还需要在系统设置的「登录项」里允许 Tavrin"), QStringLiteral("Allow Tavrin under Login Items in System Settings too"));
}
QString openLoginItems() { return pick(QStringLiteral("打开登录项设置"), QStringLiteral("Open Login Items")); }
QString automaticUpdates() { return pick(QStringLiteral("自动检查更新"), QStringLiteral("Check for updates automatically")); }
// Promises that a check only offers a new version and that installing waits for a click, so an
// automatic check must not start an install.
QString automaticUpdatesCaption()
{
    return pick(QStringLiteral("每天检查一次，有新版本时提醒你，点一下即可更新。"),
                QStringLiteral("Checks once a day and offers new versions; one click installs them."));
}
QString anonymousStats() { return pick(QStringLiteral("发送匿名使用统计"), QStringLiteral("Send anonymous usage statistics")); }
// Repeats the list from whatIsSent; the two must stay the same.
QString anonymousStatsCaption()
{
    return pick(QStringLiteral("每天一次，只发送随机编号、平台、版本和使用次数，不包含任何文字。"),
                QStringLiteral("Once a day: a random ID, platform, version and how often you used it. Never any text."));
}

} // namespace SettingsTexts
