#pragma once

#include <QByteArray>
#include <QString>

/**
 * Reading files that could be anything (a link to a device, a pipe, a file that never
 * ends) without holding more than a bound, and making files that only their user reads.
 */
namespace PrivateFiles {

struct Read {
    enum class Status {
        Ok,
        Missing,
        Unreadable, ///< exists but cannot be opened or read now (permissions, I/O)
        NotRegular, ///< a device, a pipe, a folder, a socket
        TooLarge,   ///< more than the bound (as it stands, or still growing while read)
    };
    Status status = Status::Missing;
    QByteArray bytes; ///< the whole file when `status` is Ok
};

/// Reads the regular file at `path` (links followed) if it holds at most `limit` bytes;
/// never reads more than `limit` + 1 bytes, never blocks on a pipe.
Read readBounded(const QString &path, qint64 limit);

/// A short English phrase for a status, for messages: "is larger than 1 MiB", ….
QString describe(Read::Status status, qint64 limit);

/// Creates `folder` and any missing parents; the folders made here get mode 0700,
/// existing ones are left as they are.
bool makeFolder(const QString &folder);

} // namespace PrivateFiles
