#include "prompts.h"

#include "privatefiles.h"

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
    if (QCoreApplication::instance())
        paths << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share")) + sub;
    paths << QString::fromUtf8(BuildConfig::sourcePromptsDir);
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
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
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".md");
        const PrivateFiles::Read read = PrivateFiles::readBounded(path, kPromptByteLimit);
        if (read.status == PrivateFiles::Read::Status::Missing)
            continue;
        if (read.status == PrivateFiles::Read::Status::NotRegular || read.status == PrivateFiles::Read::Status::TooLarge) {
            // A prompt that is a device or a runaway file is no prompt: the next place's is used.
            qWarning().noquote() << QStringLiteral("the prompt %1 %2; not used").arg(path, PrivateFiles::describe(read.status, kPromptByteLimit));
            continue;
        }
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

QString system(const RewriteMode &mode)
{
    const QString language = mode.language().name;
    if (mode.isRead()) {
        QString text = load(QStringLiteral("read")).value_or(kBuiltInRead);
        return text.replace(kPlaceholder, language);
    }
    QStringList parts;
    parts << load(QStringLiteral("rewrite_base")).value_or(kBuiltInRewrite);
    if (auto extra = load(QStringLiteral("translate")))
        parts << extra->replace(kPlaceholder, language);
    return parts.join(kSeparator);
}

} // namespace Prompts
