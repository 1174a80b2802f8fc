/*
 * Reads a file through one descriptor, checking type and size on what was opened rather than on
 * the path, so a file swapped in between cannot slip past the checks. The size check only rejects
 * early; the read loop enforces the bound again because a file can grow meanwhile. Failures come
 * back as a status, which describe() turns into words, and makeFolder() works up to the first
 * existing parent and creates downwards.
 */
#include "privatefiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

Read readBounded(const QString &path, qint64 limit)
{
    Read result;
    // Non-blocking: opening a pipe without a writer must not hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.status = errno == ENOENT ? Read::Status::Missing : Read::Status::Unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        result.status = Read::Status::Unreadable;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = Read::Status::NotRegular;
        return result;
    }
    if (st.st_size > limit) {
        ::close(fd);
        result.status = Read::Status::TooLarge;
        return result;
    }
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes go into 101,
    // and the next read returns 0.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qint64 have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > limit)
                break;
            // Doubles from at least 4096 bytes, capped at one past the limit. That last byte is
            // what proves a file too large.
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, std::max<qint64>(4096, have * 2))));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            result.status = Read::Status::Unreadable;
            return result;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    if (have > limit) {
        result.status = Read::Status::TooLarge;
        return result;
    }
    bytes.truncate(qsizetype(have));
    result.status = Read::Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

QString describe(Read::Status status, qint64 limit)
{
    switch (status) {
    case Read::Status::Ok: return QStringLiteral("was read");
    case Read::Status::Missing: return QStringLiteral("does not exist");
    case Read::Status::Unreadable: return QStringLiteral("cannot be read");
    case Read::Status::NotRegular: return QStringLiteral("is not a regular file");
    case Read::Status::TooLarge:
        // Whole MiB are named as such; other limits round up to KiB, so 65536 gives 64 KiB and
        // 1500 gives 2 KiB.
        return limit >= 1024 * 1024 && limit % (1024 * 1024) == 0
            ? QStringLiteral("is larger than %1 MiB").arg(limit / (1024 * 1024))
            : QStringLiteral("is larger than %1 KiB").arg((limit + 1023) / 1024);
    }
    return {};
}

bool makeFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // A slash at position 0 means the parent is the root, which ends the recursion.
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makeFolder(clean.left(slash)))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) == 0)
        return true;
    // Made by someone else meanwhile is as good.
    return errno == EEXIST && ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace PrivateFiles
