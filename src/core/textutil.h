#pragma once

#include <QString>

/// Counting and cutting text the way users see characters.
namespace TextUtil {

/// User-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString &text);
/// The first `count` grapheme clusters of `text`.
QString graphemePrefix(const QString &text, qsizetype count);
/// Trims spaces and tabs at both ends, not line breaks (how settings values are cleaned).
QString trimBlanks(const QString &text);
/// Trims white space and line breaks at both ends.
QString trimmed(const QString &text);
/// Equality of canonically equivalent strings.
bool canonicallyEqual(const QString &a, const QString &b);

} // namespace TextUtil
