#include "download.h"

#include "updateconfig.h"
#include "updateprogress.h"
#include "updatetexts.h"

#include "core/network.h"
#include "core/privatefiles.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/statvfs.h>

namespace Updates {
namespace {

constexpr int kTransferTimeoutMs = 30000;
constexpr qsizetype kSignatureLimit = 4096;

QPointer<QNetworkReply> g_reply;
bool g_cancelled = false;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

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

bool isNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::optional<qint64> freeBytes(const QString &folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

void removeFolder(const QString &path)
{
    if (path.isEmpty())
        return;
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

QCoro::Task<UpdateResult<QString>> downloadFrom(QUrl url, Release release, UpdateProgress *progress)
{
    const QString temporary = temporaryDirectory();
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
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Network::shared().get(request));
    g_reply = reply.get();
    g_cancelled = false;
    const qint64 limit = release.size > 0 ? release.size : kDownloadByteLimit;
    bool tooLarge = false;
    int writeErrno = 0;
    const auto store = [&](const QByteArray &chunk) {
        if (part.write(chunk) == chunk.size())
            return true;
        writeErrno = errno != 0 ? errno : EIO;
        return false;
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, r = reply.get()] {
        const QByteArray chunk = r->readAll();
        if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || writeErrno != 0)
            return;
        if (part.size() + chunk.size() > limit) {
            tooLarge = true;
            r->abort();
            return;
        }
        if (!store(chunk)) {
            r->abort();
            return;
        }
        // From the bytes written, not downloadProgress: Qt holds that signal back while
        // data trickles, and a stalled server would leave the bar at 0.
        qint64 total = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (total <= 0)
            total = release.size;
        if (progress && total > 0)
            progress->setFraction(double(part.size()) / double(total));
    });
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    if (reply->bytesAvailable() > 0 && !tooLarge && writeErrno == 0
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray rest = reply->readAll();
        if (part.size() + rest.size() > limit)
            tooLarge = true;
        else
            store(rest);
    }
    part.close();

    if (writeErrno != 0) {
        if (isNoSpace(writeErrno))
            co_return UpdateError::local(UpdateTexts::noSpace(temporary));
        co_return UpdateError::system(QString::fromLocal8Bit(std::strerror(writeErrno)));
    }
    if (g_cancelled && reply->error() == QNetworkReply::OperationCanceledError && !tooLarge)
        co_return UpdateError::cancelled();
    if (tooLarge)
        co_return UpdateError::update(release.size > 0 ? UpdateTexts::sizeMismatch() : UpdateTexts::packageIncomplete());
    if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
        || part.error() != QFileDevice::NoError)
        co_return UpdateError::update(UpdateTexts::downloadFailed());
    if (!QFile::rename(part.fileName(), target))
        co_return UpdateError::system(QStringLiteral("Cannot move the download to %1.").arg(target));
    g_reply = nullptr;

    const QFileInfo info(target);
    const qint64 size = info.exists() ? info.size() : -1;
    if (release.size != 0 && size != release.size)
        co_return UpdateError::update(UpdateTexts::sizeMismatch());
    if (release.sha256) {
        const std::optional<QString> digest = sha256Of(target);
        if (!digest)
            co_return UpdateError::update(UpdateTexts::packageIncomplete());
        if (*digest != release.sha256->toLower())
            co_return UpdateError::update(UpdateTexts::digestMismatch());
    }
    guard.keep = true;
    co_return target;
}

QCoro::Task<UpdateResult<QString>> download(Release release, UpdateProgress *progress)
{
    const QUrl address = release.archive;
    UpdateResult<QString> first = co_await downloadFrom(address, release, progress);
    if (first || first.error().kind != UpdateError::Kind::Update)
        co_return first;
    if (!release.fallback)
        co_return first;
    if (progress)
        progress->setFraction(0.0);
    const QUrl second = *release.fallback;
    UpdateResult<QString> last = co_await downloadFrom(second, release, progress);
    co_return last;
}

QCoro::Task<QByteArray> signatureOf(Release release)
{
    if (!release.signature.isEmpty() || !release.signatureURL)
        co_return release.signature;
    QNetworkRequest request(*release.signatureURL);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Network::shared().get(request));
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(config().requestTimeoutMs);
    BoundedBody body(reply.get(), kSignatureLimit);
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();
    body.finish();
    if (body.tooLarge() || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return QByteArray();
    co_return body.bytes();
}

void cancelDownload()
{
    if (g_reply && g_reply->isRunning()) {
        g_cancelled = true;
        g_reply->abort();
    }
}

bool downloading()
{
    return g_reply && g_reply->isRunning();
}

void removeOldDownloads()
{
    // Matched by hand, one entry at a time: a name filter compiles a regular expression,
    // which brings PCRE2's compiler and JIT into the tray application at every launch
    // (about 0.5 MiB), and a list of the whole folder would leave its heap behind.
    QStringList old;
    QDirIterator it(temporaryDirectory(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QLatin1String(kDownloadFolderPrefix), Qt::CaseInsensitive))
            old << it.filePath();
    }
    for (const QString &path : std::as_const(old))
        removeFolder(path);
}

} // namespace Updates
