/*
 * Measures, cuts, trims and compares text without splitting what a reader sees as one character.
 * Lengths here count grapheme clusters, not the UTF-16 units of `QString::size`.
 */
#include "textutil.h"

#include <QTextBoundaryFinder>

namespace TextUtil {

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The start position is not counted, only the boundaries after it: "ab" has them at 1 and 2,
    // giving 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer clusters than asked for, so it is returned whole.
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Composed "é" equals "e" plus a combining accent; identical strings skip the normalization.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace TextUtil
