/*
 * Hands out the update settings: a test override when one is set, otherwise a Config built afresh
 * from the BuildConfig constants. The mutex guards the override, and callers get copies, so a
 * later override does not change a Config already held. releasesURL and temporaryDirectory read
 * through config(), so they follow the override too.
 */
#include "updateconfig.h"

#include <buildconfig.h>

#include <QDir>
#include <QMutex>

namespace {
QMutex g_mutex;
std::optional<Updates::Config> g_override;

// Resolving x.json against /app gives /x.json, against /app/ it gives /app/x.json.
QUrl withTrailingSlash(QUrl url)
{
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}
} // namespace

namespace Updates {

Config config()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_override)
            return *g_override;
    }
    // installRoot and tempDir stay empty, which stands for the defaults.
    Config c;
    c.appId = QString::fromUtf8(BuildConfig::appId);
    c.downloadServer = withTrailingSlash(QUrl(QString::fromUtf8(BuildConfig::downloadServer)));
    c.githubApi = QUrl(QString::fromUtf8(BuildConfig::githubApi));
    c.githubWeb = QUrl(QString::fromUtf8(BuildConfig::githubWeb));
    c.repository = QString::fromUtf8(BuildConfig::githubRepository);
    c.publicKey = QByteArray(BuildConfig::updatePublicKey).trimmed();
    return c;
}

void setConfigForTesting(std::optional<Config> config)
{
    QMutexLocker lock(&g_mutex);
    if (config)
        config->downloadServer = withTrailingSlash(config->downloadServer);
    g_override = std::move(config);
}

QUrl releasesURL()
{
    const Config c = config();
    QUrl url = c.githubWeb;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + c.repository + QStringLiteral("/releases/latest"));
    return url;
}

QString temporaryDirectory()
{
    const QString dir = config().tempDir;
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

} // namespace Updates
