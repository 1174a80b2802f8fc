/*
 * Setters store a value and announce it, first with the property's own signal and then with
 * changed(), while the text helpers turn that state into a button title and tool tips. The helpers
 * hold nothing and choose the language at each call, so a view must ask them again whenever
 * changed() arrives.
 */
#include "carettoolbarmodel.h"

#include "core/strings.h"

void CaretToolbarModel::setLanguage(const QString &language)
{
    // An equal value emits nothing, so setting the same state again causes no refresh.
    if (m_language == language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
    Q_EMIT changed();
}

void CaretToolbarModel::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    Q_EMIT readingChanged();
    Q_EMIT changed();
}

void CaretToolbarModel::setTranslateHint(const QString &hint)
{
    if (m_translateHint == hint)
        return;
    m_translateHint = hint;
    Q_EMIT translateHintChanged();
    Q_EMIT changed();
}

namespace ToolbarTexts {

QString runTitle(bool reading)
{
    // Only the Chinese title depends on `reading`; the English one serves both cases.
    return L::pick(reading ? QStringLiteral("翻译为") : QStringLiteral("AI 翻译为"), QStringLiteral("Translate to"));
}

QString runToolTip(bool reading, const QString &language, const QString &translateHint)
{
    return runTitle(reading) + QLatin1Char(' ') + language + QStringLiteral("  ") + translateHint;
}

QString languageToolTip(bool reading)
{
    return reading ? L::pick(QStringLiteral("划词和截图翻译为"), QStringLiteral("Selection and screenshots to"))
                   : L::pick(QStringLiteral("AI 翻译语言"), QStringLiteral("Translation Language"));
}

} // namespace ToolbarTexts
