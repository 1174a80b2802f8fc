/*
 * Builds the messages shown to the user, in Chinese and English. A message function fills in both
 * texts first and then passes them to pick(), which calls isChinese() to choose one. That choice
 * comes from the "uiLanguage" entry of the standard settings store, with the system's language
 * list as the fallback. No text or choice is kept here, so a changed setting shows in the next
 * message built, while a string already handed out keeps its language.
 */
#include "strings.h"

#include "languages.h"
#include "settingsstore.h"

#include <QLocale>

namespace L {

QStringList preferredLanguages()
{
    // The entries are locale names such as "zh-Hans-CN" or "en-US", so isChinese() tests a prefix
    // and not the whole name.
    return QLocale::system().uiLanguages();
}

bool isChinese(const std::optional<QString> &setting, const QStringList &preferred)
{
    // An absent optional is unequal to any string, so no separate check is needed; an unset or
    // unknown value such as "fr" passes both tests and leaves the choice to the list.
    if (setting == QLatin1String("zh"))
        return true;
    if (setting == QLatin1String("en"))
        return false;
    // Only the first entry counts: {"en-US", "zh-CN"} gives English. first() must not be called on
    // an empty list, and an empty list also gives English.
    return !preferred.isEmpty() && preferred.first().startsWith(QLatin1String("zh"));
}

bool isChinese()
{
    const std::optional<QString> setting = SettingsStore::standard().string(QStringLiteral("uiLanguage"));
    // The system's list is asked for only when the setting leaves the choice to it.
    if (setting == QLatin1String("zh") || setting == QLatin1String("en"))
        return isChinese(setting, {});
    return isChinese(setting, preferredLanguages());
}

QString providerBusy(int code)
{
    const QString c = QString::number(code);
    // arg() runs on both texts before pick() chooses, so an edited wording must keep its %1 in
    // each language.
    return pick(QStringLiteral("AI 服务商暂时繁忙（%1），自动重试后仍未成功。请稍后再试，或在设置里换用其他服务商。").arg(c),
                QStringLiteral("The AI provider is busy right now (%1) and still didn't answer after a few tries. Try again shortly, or switch providers in Settings.").arg(c));
}

QString badRequest(int code, const QString &detail)
{
    const QString c = QString::number(code);
    QString text = pick(QStringLiteral("服务商不接受这个请求（%1），请在设置里检查模型和 API 地址。").arg(c),
                        QStringLiteral("The provider didn't accept the request (%1). Check the model and API address in Settings.").arg(c));
    // The detail goes on its own line after the language is chosen, so it appears unchanged in
    // either one. It never passes through arg(), so a "%1" inside it stays literal. An empty
    // detail leaves no trailing line break.
    if (!detail.isEmpty())
        text += QLatin1Char('\n') + detail;
    return text;
}

QString requestFailed(int code, const QString &)
{
    const QString c = QString::number(code);
    return pick(QStringLiteral("AI 请求失败（%1）。").arg(c), QStringLiteral("The AI request failed (%1).").arg(c));
}

QString translateTo(const TranslateLanguage &language)
{
    // Each text takes the language's name in its own tongue. Reading these fields needs the full
    // type from languages.h, since strings.h only forward-declares it.
    return pick(QStringLiteral("AI 翻译为") + language.chineseName, QStringLiteral("Translate to ") + language.name);
}

QString newVersionMenu(const QString &version)
{
    return pick(QStringLiteral("有新版本 %1，立即更新…").arg(version), QStringLiteral("Update to %1…").arg(version));
}

QString downloadingUpdate(const QString &version)
{
    return pick(QStringLiteral("正在下载 Tavrin %1…").arg(version), QStringLiteral("Downloading Tavrin %1…").arg(version));
}

QString keyUnverified(const QString &detail)
{
    return pick(QStringLiteral("暂时无法验证 API Key：") + detail, QStringLiteral("Couldn't check the API key: ") + detail);
}

QString updateAvailable(const QString &version)
{
    return pick(QStringLiteral("有新版本 %1").arg(version), QStringLiteral("Tavrin %1 is available").arg(version));
}

QString updateAvailableNote(const QString &installedVersion)
{
    // Both texts quote a button label, 立即更新 and Update Now, which is not taken from a shared
    // string; renaming the button means changing both.
    return pick(QStringLiteral("你正在使用 %1。点「立即更新」会自动下载并替换，完成后重新打开 Tavrin，设置、API Key 和权限都会保留。").arg(installedVersion),
                QStringLiteral("You have %1. Update Now downloads and installs it, then reopens Tavrin; your settings, API key and permissions stay.").arg(installedVersion));
}

QString updateFailedNote(const QString &message)
{
    // The message comes first, in whatever language it arrived. The sentence after it promises an
    // untouched installation, so this text fits only a failure that left the installed version as
    // it was.
    return pick(message + QStringLiteral("\n当前版本没有改动。可以到下载页手动安装新版本。"),
                message + QStringLiteral("\nNothing was changed. You can install the new version from the download page."));
}

QString upToDate(const QString &installedVersion)
{
    return pick(QStringLiteral("Tavrin %1 已是最新版本").arg(installedVersion), QStringLiteral("Tavrin %1 is up to date").arg(installedVersion));
}

QString untrustedCertificate(const QString &reason)
{
    return pick(QStringLiteral("AI 服务的证书不受信任：") + reason, QStringLiteral("The AI service's certificate isn't trusted: ") + reason);
}

QString redirectedElsewhere(const QString &target)
{
    // The English literal is split in two, and the compiler joins the halves with nothing between
    // them; the space after "key" keeps the words apart.
    return pick(QStringLiteral("AI 服务把请求转到了另一个地址（%1）。为保护 API Key，Tavrin 不会跟随；如果信任这个地址，请在设置里填写它。").arg(target),
                QStringLiteral("The AI service sent the request on to another address (%1). Tavrin doesn't follow it, so your API key "
                               "stays where you put it; if you trust that address, enter it in Settings.")
                    .arg(target));
}

QString connectionLost()
{
    return pick(QStringLiteral("与 AI 服务的连接在回答完成前中断了，请再试一次。"),
                QStringLiteral("The connection to the AI service was lost before the answer was complete. Try again."));
}

QString cannotReachService()
{
    return pick(QStringLiteral("无法连接 AI 服务，请检查网络和 API 地址。"),
                QStringLiteral("Couldn't reach the AI service. Check your connection and API address."));
}

QString selectTextFirst()
{
    return pick(QStringLiteral("请先选中要处理的文字。"), QStringLiteral("Select some text first."));
}

QString recognitionFailed()
{
    return pick(QStringLiteral("识别文字失败，请再试一次。"), QStringLiteral("Couldn't read the text. Try again."));
}

QString noTextInScreenshot()
{
    return pick(QStringLiteral("截图里没有识别到文字。"), QStringLiteral("No text found in the screenshot."));
}

QString openSettingsTitle()
{
    return pick(QStringLiteral("打开设置"), QStringLiteral("Open Settings"));
}

QString grantAccessTitle()
{
    return pick(QStringLiteral("去授权"), QStringLiteral("Grant Access…"));
}

QString replaceImpossible()
{
    return pick(QStringLiteral("无法替换：这个应用不允许 Tavrin 编辑它的文字，而在这个会话里 Tavrin 也无法粘贴（粘贴需要发送按键和使用剪贴板）。请复制译文，自己粘贴。"),
                QStringLiteral("Couldn't replace the text: this application doesn't let Tavrin edit it, and Tavrin can't "
                               "paste in this session (a paste needs both key presses and the clipboard). Copy the "
                               "translation and paste it yourself."));
}

QString replaceWentOtherwise()
{
    // Both texts say the translation can be copied "here", so the message belongs where the
    // translation is shown with it.
    return pick(QStringLiteral("应用里的文字没有变成预期的样子，Tavrin 没有再改动它。请检查那段文字；译文可以在这里复制。"),
                QStringLiteral("The application's text didn't change as asked, so Tavrin left it alone. Check the text; "
                               "the translation is here to copy."));
}

} // namespace L
