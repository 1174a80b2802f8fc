#pragma once

#include "release.h"
#include "updateerror.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

class UpdateProgress;

namespace Updates {

/// The downloaded tarball's name inside its download folder.
inline constexpr char kDownloadName[] = "Tavrin.tar.gz";
/// Download folders are "tavrin-update-" + a new UUID in the temporary folder.
inline constexpr char kDownloadFolderPrefix[] = "tavrin-update-";
/// Nothing larger is downloaded, whatever the release says.
inline constexpr qint64 kDownloadByteLimit = qint64(1) << 30;

/// Downloads the release's tarball (its second address after an expected failure of the
/// first), checks size and digest, and fetches the signature when it is not inline.
/// `progress` gets the fraction. Returns the tarball's path, in a download folder of its
/// own that the caller removes; a failed attempt removes its folder itself. Cancellation
/// travels as a cancelled error.
QCoro::Task<UpdateResult<QString>> download(Release release, UpdateProgress *progress);
/// One attempt from one address, verified against `release`.
QCoro::Task<UpdateResult<QString>> downloadFrom(QUrl url, Release release, UpdateProgress *progress);
/// The signature text of `release`: inline, or fetched from its address; empty if none.
QCoro::Task<QByteArray> signatureOf(Release release);

/// Stops the running download, if any.
void cancelDownload();
/// Whether a download is running now.
bool downloading();

/// Removes every "tavrin-update-…" folder in the temporary folder.
void removeOldDownloads();

/// Whether an errno value means a full file system (or quota).
bool isNoSpace(int error);
/// The bytes an unprivileged writer may still put into the file system of `folder`.
std::optional<qint64> freeBytes(const QString &folder);
/// Removes `path` with everything in it, ignoring failures.
void removeFolder(const QString &path);

/// Lower-case hexadecimal SHA-256 of a file; absent when it cannot be read.
std::optional<QString> sha256Of(const QString &path);

} // namespace Updates
