#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// Plain text out of the rich representations an application may copy.
namespace RichText {

/// The text of an RTF document: groups, control words, `\uN` (with `\ucN` fallbacks
/// skipped), `\'hh` in the document's ANSI code page (1252 unless told, or UTF-8);
/// font, colour, style and picture tables and other destinations are left out.
/// Absent when the data is not RTF.
std::optional<QString> plainTextFromRtf(const QByteArray &rtf);

/// The text of an HTML fragment as a browser would copy it as plain text. The charset
/// comes from a byte-order mark or a meta tag, else UTF-8. Absent for empty data.
/// Needs a QGuiApplication (text layout).
std::optional<QString> plainTextFromHtml(const QByteArray &html);

} // namespace RichText
