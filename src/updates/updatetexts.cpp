/*
 * Builds the update flow's messages and button labels. Each function makes both the Chinese and
 * the English text and lets L::pick() choose, and nothing is cached here, so every call chooses
 * afresh. Wording that depends on the desktop goes through a small table searched by id instead.
 */
#include "updatetexts.h"

#include "core/strings.h"

namespace UpdateTexts {
namespace {

/// Texts that name a place of the other desktop: its words, and this desktop's words
/// for the same thing. Only the second pair is shown here.
struct PlatformText {
    // The lookup key, compared byte for byte, so case counts.
    const char *id;
    const char *otherChinese;
    const char *otherEnglish;
    const char *chinese;
    const char *english;
};

// Plain char pointers let the table be constexpr; platformText() turns them into QString on use.
constexpr PlatformText kPlatformTexts[] = {
    {"cannotReplace", "没有权限替换「应用程序」里的 Tavrin。", "Tavrin in Applications couldn't be replaced (no permission).",
     "没有权限替换安装文件夹里的 Tavrin。", "Tavrin in its install folder couldn't be replaced (no permission)."},
};

// Scans the table in order, so the first entry wins if an id occurs twice.
QString platformText(const char *id)
{
    for (const PlatformText &t : kPlatformTexts) {
        if (qstrcmp(t.id, id) == 0)
            return L::pick(QString::fromUtf8(t.chinese), QString::fromUtf8(t.english));
    }
    // An unknown id gives a null QString rather than an error, so a misspelt id shows up only as a
    // blank message.
    return {};
}

} // namespace

QString downloadFailed()
{
    return L::pick(QStringLiteral("下载失败，请检查网络。"), QStringLiteral("The download failed. Check your connection."));
}

QString packageIncomplete()
{
    return L::pick(QStringLiteral("下载的安装包不完整。"), QStringLiteral("The downloaded package is incomplete."));
}

QString sizeMismatch()
{
    // The Chinese also says this is for safety's sake, which the English leaves out; the digest
    // and signature texts differ in the same way.
    return L::pick(QStringLiteral("下载的安装包大小与发布信息不符，为安全起见没有安装。"),
                   QStringLiteral("The downloaded package isn't the size the release gives, so it wasn't installed."));
}

QString digestMismatch()
{
    return L::pick(QStringLiteral("下载的安装包与发布的校验值不符，为安全起见没有安装。"),
                   QStringLiteral("The downloaded package doesn't match the release's checksum, so it wasn't installed."));
}

QString noSpace(const QString &folder)
{
    // Each language fills its own %1, as the folder opens the Chinese sentence but falls inside
    // the English one. With a single arg() call, a folder name that itself contains %1 is not
    // substituted again.
    return L::pick(QStringLiteral("%1 所在的磁盘空间不足，更新需要的文件放不下。请腾出空间后再试。").arg(folder),
                   QStringLiteral("There isn't enough free space in %1 for the update. Free some space and try again.").arg(folder));
}

QString signatureFailed()
{
    return L::pick(QStringLiteral("新版本的签名校验没有通过，为安全起见没有安装。"),
                   QStringLiteral("The new version's signature didn't check out, so it wasn't installed."));
}

QString noSignature()
{
    return L::pick(QStringLiteral("新版本没有签名，为安全起见没有安装。"),
                   QStringLiteral("The new version has no signature, so it wasn't installed."));
}

QString noUpdateKey()
{
    return L::pick(QStringLiteral("这个版本没有内置更新公钥，无法验证新版本，所以没有安装。"),
                   QStringLiteral("This build has no update key to check the new version with, so it wasn't installed."));
}

QString cannotReplace()
{
    // The id has to match the table's spelling exactly; the compiler does not check it.
    return platformText("cannotReplace");
}

QString installing()
{
    return L::pick(QStringLiteral("正在安装，完成后会自动重新打开…"), QStringLiteral("Installing; Tavrin will reopen…"));
}

QString updateDidntFinish()
{
    return L::pick(QStringLiteral("更新没有完成"), QStringLiteral("The update didn't finish"));
}

QString checkFailed()
{
    return L::pick(QStringLiteral("无法检查更新"), QStringLiteral("Couldn't check for updates"));
}

QString checkFailedNote()
{
    return L::pick(QStringLiteral("请检查网络，或到 GitHub 发布页查看最新版本。"),
                   QStringLiteral("Check your connection, or see the latest release on GitHub."));
}

QString checkForUpdates()
{
    // The ellipsis is one character in both languages, not three dots, which matters to code that
    // compares the label.
    return L::pick(QStringLiteral("检查更新…"), QStringLiteral("Check for Updates…"));
}

QString openReleases()
{
    return L::pick(QStringLiteral("打开发布页"), QStringLiteral("Open Releases"));
}

QString updateNow()
{
    return L::pick(QStringLiteral("立即更新"), QStringLiteral("Update Now"));
}

QString later()
{
    return L::pick(QStringLiteral("以后再说"), QStringLiteral("Later"));
}

QString ok()
{
    return L::pick(QStringLiteral("好"), QStringLiteral("OK"));
}

QString cancel()
{
    return L::pick(QStringLiteral("取消"), QStringLiteral("Cancel"));
}

QString getFromReleasePage(const QString &installedVersion)
{
    // Only the version is passed in, not the cause, so the text names both possible reasons. For
    // 1.2 the English begins "You have 1.2."
    return L::pick(QStringLiteral("你正在使用 %1。这份 Tavrin 由软件包管理器安装，或所在文件夹不能写入，所以不能自动替换；请到发布页获取新版本。").arg(installedVersion),
                   QStringLiteral("You have %1. This copy of Tavrin was installed by a package manager or sits in a folder you can't write to, so it can't replace itself; get the new version from the release page.")
                       .arg(installedVersion));
}

} // namespace UpdateTexts
