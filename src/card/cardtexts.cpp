/*
 * Supplies the card's wording, mostly as pairs of a Chinese and an English literal from which
 * L::pick takes one. Nothing is stored here, so a text already on screen keeps its language until
 * its owner asks for it again.
 */
#include "cardtexts.h"

#include "core/strings.h"

namespace CardTexts {

// The screenshot test comes first and wins if a mode should answer yes to both. The last two
// titles differ only in Chinese.
QString title(const RewriteMode &mode)
{
    if (mode.isScreenshot())
        return L::pick(QStringLiteral("截图翻译为"), QStringLiteral("Screenshot to"));
    if (mode.isRead())
        return L::pick(QStringLiteral("翻译为"), QStringLiteral("Translate to"));
    return L::pick(QStringLiteral("AI 翻译为"), QStringLiteral("Translate to"));
}

QString languageLabel(const TranslateLanguage &language)
{
    return L::pick(language.chineseName, language.name);
}

// A code "de" with the label "German" gives "de · German".
QString languageItem(const TranslateLanguage &language)
{
    return language.code + QStringLiteral(" · ") + languageLabel(language);
}

QString pinToolTip(bool pinned)
{
    return pinned ? L::pick(QStringLiteral("取消固定"), QStringLiteral("Unpin"))
                  : L::pick(QStringLiteral("固定，点别处时不关闭"), QStringLiteral("Pin to keep it open"));
}

QString closeToolTip() { return L::pick(QStringLiteral("关闭（esc）"), QStringLiteral("Close (esc)")); }
QString working() { return L::pick(QStringLiteral("处理中…"), QStringLiteral("Working…")); }
QString originalCaption() { return L::pick(QStringLiteral("原文"), QStringLiteral("Original")); }
QString copyOriginal() { return L::pick(QStringLiteral("复制原文"), QStringLiteral("Copy Original")); }
QString copyResultToolTip() { return L::pick(QStringLiteral("复制结果（Ctrl+C）"), QStringLiteral("Copy the result (Ctrl+C)")); }
QString regenerate() { return L::pick(QStringLiteral("重新生成"), QStringLiteral("Regenerate")); }
QString copyTranslation() { return L::pick(QStringLiteral("复制译文"), QStringLiteral("Copy Translation")); }
QString replace() { return L::pick(QStringLiteral("替换"), QStringLiteral("Replace")); }
QString tryAgain() { return L::pick(QStringLiteral("重试"), QStringLiteral("Try Again")); }
// U+FE0E asks for the plain text form of the arrow instead of an emoji, so it takes the text
// colour.
QString returnSymbol() { return QStringLiteral("↩\uFE0E"); }

} // namespace CardTexts
