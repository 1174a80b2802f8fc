/*
 * Fetches a release's tarball into a new folder of its own and returns the path once the size and
 * digest the release gives have been checked. download() runs downloadFrom() on the main address
 * and, after an error of kind Update, once more on the fallback. An attempt writes a .part file,
 * renames it and then verifies it; leaving early deletes the whole folder through the guard.
 * RunningDownload is the link to Cancel: begin() hands it the request, cancel() aborts that while
 * the coroutine is suspended, and end() lets go of it.
 */
#include "download.h"

#include "updateconfig.h"
#include "updateprogress.h"
#include "updatetexts.h"

#include "core/network.h"
#include "core/privatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/statvfs.h>

namespace Updates {
namespace {

// Bounds silence, not the whole download: Qt aborts the request when no bytes move for this long,
// so a slow but steady transfer goes on.
constexpr int kTransferTimeoutMs = 30000;
constexpr qsizetype kSignatureLimit = 4096;

/// Removes a folder with everything in it when it goes out of scope, unless kept.
struct RemovedUnlessKept {
    QString path;
    bool keep = false;
    ~RemovedUnlessKept()
    {
        if (!keep)
            removeFolder(path);
    }
};

} // namespace

void RunningDownload::cancel()
{
    if (m_reply && m_reply->isRunning()) {
        // Set before abort(), which can emit finished() and so resume downloadFrom() before it
        // returns; the flag must be readable by then.
        m_cancelled = true;
        m_reply->abort();
    }
}

bool RunningDownload::isRunning() const
{
    return m_reply && m_reply->isRunning();
}

void RunningDownload::begin(QNetworkReply *reply)
{
    m_reply = reply;
    m_cancelled = false;
}

void RunningDownload::end()
{
    m_reply = nullptr;
}

bool isNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::optional<qint64> freeBytes(const QString &folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

void removeFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    // The error_code overload does not throw on a file system error, which matters because a
    // destructor calls this.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
}

std::optional<QString> sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<UpdateResult<QString>> downloadFrom(QUrl url, Release release, Config config, UpdateProgress *progress,
                                                RunningDownload *running)
{
    const QString temporary = config.temporaryDirectory();
    if (release.size > 0) {
        // Say so at once rather than after filling the disk.
        if (const std::optional<qint64> free = freeBytes(temporary); free && *free < release.size)
            co_return UpdateError::local(UpdateTexts::noSpace(temporary));
    }
    const QString folder = temporary + QLatin1Char('/') + QLatin1String(kDownloadFolderPrefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Whatever happens below, a failed attempt leaves nothing behind.
    RemovedUnlessKept guard{folder};
    if (!PrivateFiles::makeFolder(folder)) {
        if (isNoSpace(errno))
            co_return UpdateError::local(UpdateTexts::noSpace(temporary));
        co_return UpdateError::system(QStringLiteral("Cannot create the folder %1.").arg(folder));
    }
    const QString target = folder + QLatin1Char('/') + QLatin1String(kDownloadName);
    // Unbuffered: a write that fails says why at once (errno), not at close.
    QFile part(target + QStringLiteral(".part"));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (isNoSpace(errno))
            co_return UpdateError::local(UpdateTexts::noSpace(temporary));
        co_return UpdateError::system(part.errorString());
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = Network::shared().get(request);
    if (running)
        running->begin(reply);
    const qint64 limit = release.size > 0 ? release.size : kDownloadByteLimit;
    int writeErrno = 0;
    // Captures locals by reference, which holds because they live in this coroutine's frame until
    // finish() is done. The body of an answer other than 200 is passed over, so an error page does
    // not land in the file.
    const auto store = [&](const QByteArray &piece, const QNetworkReply &r) {
        if (r.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || writeErrno != 0)
            return true;
        if (part.write(piece) != piece.size()) {
            // 0 stands for no failure here, and a short write may leave errno at 0, so EIO takes
            // its place.
            writeErrno = errno != 0 ? errno : EIO;
            return false;
        }
        // From the bytes written, not downloadProgress: Qt holds that signal back while
        // data trickles, and a stalled server would leave the bar at 0.
        qint64 total = r.header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Without a Content-Length the release's size serves as the total; with neither, the bar
        // stays put. 25 MB written of 100 MB sets 0.25.
        if (total <= 0)
            total = release.size;
        if (progress && total > 0)
            progress->setFraction(double(part.size()) / double(total));
        return true;
    };
    const Network::Answer answer = co_await Network::finish(reply, {std::chrono::milliseconds::zero(), limit}, store);
    const bool cancelled = running && running->wasCancelled();
    if (running)
        running->end();
    // A body too large counts for the release only: an error page's size says nothing.
    const bool tooLarge = answer.tooLarge && answer.status == 200;
    part.close();

    // A failed write is reported first, as the disk's problem; the generic check further down
    // would turn it into a download failure, which download() answers with a second attempt.
    if (writeErrno != 0) {
        if (isNoSpace(writeErrno))
            co_return UpdateError::local(UpdateTexts::noSpace(temporary));
        co_return UpdateError::system(QString::fromLocal8Bit(std::strerror(writeErrno)));
    }
    // Needs both the flag and the reply's error, since an abort can also come from the transfer
    // timeout.
    if (cancelled && answer.error == QNetworkReply::OperationCanceledError && !tooLarge)
        co_return UpdateError::cancelled();
    if (tooLarge)
        co_return UpdateError::update(release.size > 0 ? UpdateTexts::sizeMismatch() : UpdateTexts::packageIncomplete());
    if (answer.error != QNetworkReply::NoError || answer.status != 200 || part.error() != QFileDevice::NoError)
        co_return UpdateError::update(UpdateTexts::downloadFailed());
    if (!QFile::rename(part.fileName(), target))
        co_return UpdateError::system(QStringLiteral("Cannot move the download to %1.").arg(target));

    const QFileInfo info(target);
    const qint64 size = info.exists() ? info.size() : -1;
    if (release.size != 0 && size != release.size)
        co_return UpdateError::update(UpdateTexts::sizeMismatch());
    if (release.sha256) {
        const std::optional<QString> digest = sha256Of(target);
        if (!digest)
            co_return UpdateError::update(UpdateTexts::packageIncomplete());
        // sha256Of() gives lower case, so the expected digest is lowered to match whichever case
        // the release uses.
        if (*digest != release.sha256->toLower())
            co_return UpdateError::update(UpdateTexts::digestMismatch());
    }
    // Only now does the folder outlive this call; from here the caller owns it.
    guard.keep = true;
    co_return target;
}

QCoro::Task<UpdateResult<QString>> download(Release release, Config config, UpdateProgress *progress, RunningDownload *running)
{
    const QUrl address = release.archive;
    UpdateResult<QString> first = co_await downloadFrom(address, release, config, progress, running);
    // Errors of another kind, such as a full disk or Cancel, would not go better from another
    // address and end here.
    if (first || first.error().kind != UpdateError::Kind::Update)
        co_return first;
    if (!release.fallback)
        co_return first;
    if (progress)
        progress->setFraction(0.0);
    const QUrl second = *release.fallback;
    UpdateResult<QString> last = co_await downloadFrom(second, release, config, progress, running);
    co_return last;
}

QCoro::Task<QByteArray> signatureOf(Release release, Config config)
{
    if (!release.signature.isEmpty() || !release.signatureURL)
        co_return release.signature;
    const Network::Answer answer = co_await Network::finish(Network::shared().get(QNetworkRequest(*release.signatureURL)),
                                                            {std::chrono::milliseconds(config.requestTimeoutMs), kSignatureLimit});
    // A failed fetch ends like a release without a signature: both give an empty array.
    if (answer.tooLarge || answer.error != QNetworkReply::NoError || answer.status != 200)
        co_return QByteArray();
    co_return answer.body;
}

void removeOldDownloads(const Config &config)
{
    const QDir dir(config.temporaryDirectory());
    // The prefix is the only test, so the folder of a download still in use goes as well; call
    // this when there is none.
    for (const QString &name : dir.entryList({QLatin1String(kDownloadFolderPrefix) + QLatin1Char('*')},
                                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        removeFolder(dir.absoluteFilePath(name));
    }
}

} // namespace Updates
