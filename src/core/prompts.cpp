/*
 * Builds the system prompt for a run from Markdown files, falling back to built-in text. system()
 * asks load() for each named part, load() walks the folders in order of preference, and
 * searchPaths() supplies the usual order. Nothing is cached, so an edited file counts from the
 * next request.
 */
#include "prompts.h"

#include "privatefiles.h"

#include "languages.h"

#include <buildconfig.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

/// Prompts are a few hundred bytes; a file far beyond that is not one.
constexpr qint64 kPromptByteLimit = 64 * 1024;

const QString kBuiltInRead = QStringLiteral(
    "Translate the user's text faithfully into {language}, keeping its meaning, facts and line breaks. "
    "Return a valid JSON object with exactly one field, `text`, containing only the translation.");
const QString kBuiltInRewrite = QStringLiteral(
    "Rewrite the user's text clearly while preserving its meaning and tone. "
    "Return a valid JSON object with exactly one field, `text`, containing only the rewritten text.");
const QString kPlaceholder = QStringLiteral("{language}");
const QString kSeparator = QStringLiteral("\n\n---\n\n");

} // namespace

namespace Prompts {

// Earlier folders win in load(), so the order here decides whose prompt is used.
QStringList searchPaths()
{
    const QString sub = QStringLiteral("/tavrin/prompts");
    QStringList paths;
    paths << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + sub;
    // applicationDirPath() needs an application object; without one this folder is left out.
    if (QCoreApplication::instance())
        paths << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share")) + sub;
    paths << QString::fromUtf8(BuildConfig::sourcePromptsDir);
    // The standard locations include the writable one already added first, so repeats are skipped
    // and each keeps its earlier, stronger place.
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString p = dir + sub;
        if (!paths.contains(p))
            paths << p;
    }
    return paths;
}

std::optional<QString> load(const QString &name, const QStringList &folders)
{
    for (const QString &dir : folders) {
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".md");
        const PrivateFiles::Read read = PrivateFiles::readBounded(path, kPromptByteLimit);
        if (read.status == PrivateFiles::Read::Status::Missing)
            continue;
        if (read.status == PrivateFiles::Read::Status::NotRegular || read.status == PrivateFiles::Read::Status::TooLarge) {
            // A prompt that is a device or a runaway file is no prompt: the next place's is used.
            qWarning().noquote() << QStringLiteral("the prompt %1 %2; not used").arg(path, PrivateFiles::describe(read.status, kPromptByteLimit));
            continue;
        }
        // A file that exists but cannot be read ends the search, as does bad UTF-8 below: the
        // caller gets its fallback, not a later folder's file.
        if (read.status != PrivateFiles::Read::Status::Ok)
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(read.bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text.trimmed();
    }
    return std::nullopt;
}

QString system(const RewriteMode &mode, const QStringList &folders)
{
    const QString language = mode.language().name;
    if (mode.isRead()) {
        QString text = load(QStringLiteral("read"), folders).value_or(kBuiltInRead);
        return text.replace(kPlaceholder, language);
    }
    QStringList parts;
    parts << load(QStringLiteral("rewrite_base"), folders).value_or(kBuiltInRewrite);
    // The translate part is optional and has no built-in text, so without it the prompt is the
    // base alone. Only this part has its placeholder filled in; the base is used as it stands.
    if (auto extra = load(QStringLiteral("translate"), folders))
        parts << extra->replace(kPlaceholder, language);
    return parts.join(kSeparator);
}

QString system(const RewriteMode &mode)
{
    return system(mode, searchPaths());
}

} // namespace Prompts
