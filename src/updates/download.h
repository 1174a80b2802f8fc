#pragma once

#include "release.h"
#include "updateerror.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;
class UpdateProgress;

namespace Updates {

struct Config;

/// The downloaded tarball's name inside its download folder.
inline constexpr char kDownloadName[] = "Tavrin.tar.gz";
/// Download folders are "tavrin-update-" + a new UUID in the temporary folder.
inline constexpr char kDownloadFolderPrefix[] = "tavrin-update-";
/// Nothing larger is downloaded, whatever the release says.
inline constexpr qint64 kDownloadByteLimit = qint64(1) << 30;

/// The download under way, so that it can be stopped from elsewhere (Cancel).
class RunningDownload final
{
public:
    /// Stops the running download, if any.
    void cancel();
    /// Whether a download is running now.
    bool isRunning() const;

    /// Taken by a download for its request.
    void begin(QNetworkReply *reply);
    void end();
    bool wasCancelled() const { return m_cancelled; }

private:
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
};

/// Downloads the release's tarball (its second address after an expected failure of the
/// first) into `config`'s temporary folder, checks size and digest. `progress` gets the
/// fraction, `running` the request. Returns the tarball's path, in a download folder of
/// its own that the caller removes; a failed attempt removes its folder itself.
/// Cancellation travels as a cancelled error.
QCoro::Task<UpdateResult<QString>> download(Release release, Config config, UpdateProgress *progress, RunningDownload *running);
/// One attempt from one address, verified against `release`.
QCoro::Task<UpdateResult<QString>> downloadFrom(QUrl url, Release release, Config config, UpdateProgress *progress,
                                                RunningDownload *running);
/// The signature text of `release`: inline, or fetched from its address; empty if none.
QCoro::Task<QByteArray> signatureOf(Release release, Config config);

/// Removes every "tavrin-update-…" folder in `config`'s temporary folder.
void removeOldDownloads(const Config &config);

/// Whether an errno value means a full file system (or quota).
bool isNoSpace(int error);
/// The bytes an unprivileged writer may still put into the file system of `folder`.
std::optional<qint64> freeBytes(const QString &folder);
/// Removes `path` with everything in it, ignoring failures.
void removeFolder(const QString &path);

/// Lower-case hexadecimal SHA-256 of a file; absent when it cannot be read.
std::optional<QString> sha256Of(const QString &path);

} // namespace Updates
