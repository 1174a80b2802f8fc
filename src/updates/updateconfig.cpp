/*
 * Fills a Config from the build constants and derives two values from it: the release page's
 * address and the folder for downloads.
 */
#include "updateconfig.h"

#include <buildconfig.h>

#include <QDir>

namespace Updates {

Config Config::fromBuild()
{
    Config c;
    c.appId = QString::fromUtf8(BuildConfig::appId);
    c.downloadServer = QUrl(QString::fromUtf8(BuildConfig::downloadServer));
    c.githubApi = QUrl(QString::fromUtf8(BuildConfig::githubApi));
    c.githubWeb = QUrl(QString::fromUtf8(BuildConfig::githubWeb));
    c.repository = QString::fromUtf8(BuildConfig::githubRepository);
    c.publicKey = QByteArray(BuildConfig::updatePublicKey).trimmed();
    return c;
}

QUrl Config::releasesURL() const
{
    QUrl url = githubWeb;
    QString path = url.path();
    // Guarantees one slash before the repository: an empty path gives
    // "/owner/name/releases/latest", and "/git" gives "/git/owner/name/releases/latest" instead of
    // "/gitowner/name/...".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + repository + QStringLiteral("/releases/latest"));
    return url;
}

QString Config::temporaryDirectory() const
{
    return tempDir.isEmpty() ? QDir::tempPath() : tempDir;
}

} // namespace Updates
