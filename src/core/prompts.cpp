/*
 * Builds the system prompt of a request from Markdown files, with built-in texts to fall back on.
 * system() picks the files for the mode, load() reads the first match along searchPaths(), and the
 * language's English name replaces the placeholder. The mutex guards only the override list, so no
 * file is read under it.
 */
#include "prompts.h"

#include "languages.h"

#include <buildconfig.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

QMutex g_mutex;
QStringList g_override;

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

QStringList searchPaths()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_override.isEmpty())
            return g_override;
    }
    const QString sub = QStringLiteral("/tavrin/prompts");
    QStringList paths;
    paths << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + sub;
    // applicationDirPath() needs an application object, so without one this folder is left out. An
    // executable in /usr/bin gives /usr/share/tavrin/prompts.
    if (QCoreApplication::instance())
        paths << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share")) + sub;
    paths << QString::fromUtf8(BuildConfig::sourcePromptsDir);
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // The standard locations can repeat a folder added above; skipping it keeps its earlier,
        // higher-priority place.
        const QString p = dir + sub;
        if (!paths.contains(p))
            paths << p;
    }
    return paths;
}

void setSearchPathsForTesting(const QStringList &paths)
{
    QMutexLocker lock(&g_mutex);
    g_override = paths;
}

std::optional<QString> load(const QString &name)
{
    for (const QString &dir : searchPaths()) {
        QFile file(dir + QLatin1Char('/') + name + QStringLiteral(".md"));
        if (!file.exists())
            continue;
        // A file that exists but cannot be opened or decoded ends the search: later folders are
        // not tried.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        // An empty file gives an empty string, not an absent value, so it replaces the built-in
        // text.
        return text.trimmed();
    }
    return std::nullopt;
}

QString system(const RewriteMode &mode)
{
    const QString language = mode.language().name;
    if (mode.isRead()) {
        QString text = load(QStringLiteral("read")).value_or(kBuiltInRead);
        return text.replace(kPlaceholder, language);
    }
    // Only the translate part has its placeholder filled in; the base text is joined as it stands.
    QStringList parts;
    parts << load(QStringLiteral("rewrite_base")).value_or(kBuiltInRewrite);
    if (auto extra = load(QStringLiteral("translate")))
        parts << extra->replace(kPlaceholder, language);
    return parts.join(kSeparator);
}

} // namespace Prompts
