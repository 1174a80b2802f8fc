#pragma once

#include <QString>

#include <optional>

namespace Updates {

/// Why an archive was not extracted.
enum class ExtractProblem {
    Unreadable,     ///< not a readable gzip'd tar, or damaged
    AbsolutePath,   ///< an entry's path starts at "/"
    ParentPath,     ///< an entry's path has a ".." part
    LinkOutside,    ///< a symbolic link that points out of the folder
    HardLink,       ///< hard links are not accepted at all
    SpecialFile,    ///< device, pipe or socket
    SetId,          ///< a set-user-id or set-group-id bit
    TooLarge,       ///< more content or entries than an update can have
    WriteFailed,    ///< the folder could not be written
    NoSpace,        ///< the folder's file system is full
};

/// The most an update may unpack to, in bytes and in entries.
inline constexpr qint64 kExtractByteLimit = qint64(1) << 30;
inline constexpr qint64 kExtractEntryLimit = 100000;

/// Short English text of a problem, for logs and the command line.
QString describe(ExtractProblem problem);

/**
 * Unpacks `archivePath` into the existing empty folder `destination`, entry by entry,
 * refusing the whole archive at the first entry that could reach outside the folder
 * or is not a plain directory, file or link inside it. Blocks; run it off the GUI thread.
 */
std::optional<ExtractProblem> extractArchive(const QString &archivePath, const QString &destination);

} // namespace Updates
