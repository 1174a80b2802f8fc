/*
 * Holds the table of target languages and the lookups on it. A stored code becomes a row through a
 * linear scan, and the row then gives the interface its display name.
 */
#include "languages.h"

#include "strings.h"

QString TranslateLanguage::displayName() const
{
    return L::isChinese() ? chineseName : name;
}

size_t qHash(const TranslateLanguage &language, size_t seed) noexcept
{
    // Covers the same three fields that the defaulted operator== compares, so equal values hash
    // alike, as QHash requires.
    return qHashMulti(seed, language.code, language.name, language.chineseName);
}

namespace Languages {

const QList<TranslateLanguage> &all()
{
    // Built once, on the first call; later calls return a reference to the same list. English must
    // stay the first row, because language() falls back to whatever stands there.
    static const QList<TranslateLanguage> table = {
        {QStringLiteral("EN"), QStringLiteral("English"), QStringLiteral("英语")},
        {QStringLiteral("ZH"), QStringLiteral("Simplified Chinese"), QStringLiteral("简体中文")},
        {QStringLiteral("TW"), QStringLiteral("Traditional Chinese"), QStringLiteral("繁体中文")},
        {QStringLiteral("ES"), QStringLiteral("Spanish"), QStringLiteral("西班牙语")},
        {QStringLiteral("FR"), QStringLiteral("French"), QStringLiteral("法语")},
        {QStringLiteral("AR"), QStringLiteral("Arabic"), QStringLiteral("阿拉伯语")},
        {QStringLiteral("RU"), QStringLiteral("Russian"), QStringLiteral("俄语")},
        {QStringLiteral("PT"), QStringLiteral("Portuguese"), QStringLiteral("葡萄牙语")},
        {QStringLiteral("DE"), QStringLiteral("German"), QStringLiteral("德语")},
        {QStringLiteral("JA"), QStringLiteral("Japanese"), QStringLiteral("日语")},
        {QStringLiteral("KO"), QStringLiteral("Korean"), QStringLiteral("韩语")},
        {QStringLiteral("ID"), QStringLiteral("Indonesian"), QStringLiteral("印尼语")},
        {QStringLiteral("VI"), QStringLiteral("Vietnamese"), QStringLiteral("越南语")},
        {QStringLiteral("TH"), QStringLiteral("Thai"), QStringLiteral("泰语")},
    };
    return table;
}

TranslateLanguage language(const QString &code)
{
    for (const TranslateLanguage &l : all()) {
        // The comparison is case-sensitive: "ZH" finds Simplified Chinese, while "zh" matches no
        // row and yields English.
        if (l.code == code)
            return l;
    }
    return all().first();
}

} // namespace Languages
