/*
 * Unpacks a gzip-compressed tar archive into an existing folder, entry by entry, and stops at the
 * first problem. Each header passes textual checks of its path, link target, mode and type, then
 * the limits on entry count and declared bytes, before its path is moved under the destination and
 * written. Data blocks are then copied from reader to writer and counted against the declared
 * size. An empty result means success; after a problem, entries already written stay on disk, so
 * the caller has to deal with a partly filled folder.
 */
#include "archiveextract.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include <sys/stat.h>

namespace Updates {
namespace {

struct ReadDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Reads the error the writer stored for its latest failure, so call it before using the writer
// again. A full disk and an exceeded quota both become NoSpace.
ExtractProblem writeFailed(archive *writer)
{
    const int e = archive_errno(writer);
    return e == ENOSPC || e == EDQUOT ? ExtractProblem::NoSpace : ExtractProblem::WriteFailed;
}

/// The path's parts without "." and empty ones; absent when it has a "..".
std::optional<QList<QByteArray>> parts(const QByteArray &path)
{
    // "a/./b//c" gives a, b, c, while "./" gives an empty list, which still counts as a valid
    // path.
    QList<QByteArray> out;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        out.append(part);
    }
    return out;
}

/// Whether a link at `entryPath` with target `target` stays inside the folder.
bool linkStaysInside(const QByteArray &entryPath, const QByteArray &target)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    // A link resolves from the folder that holds it, so its own name is dropped first. For the
    // entry "a/b/link", target "../c" goes from a/b to a to a/c and passes; "../../../c" runs out
    // of parts and fails, and "x/../c" fails because ".." follows a name. An entry that names the
    // root itself cannot be a link.
    std::optional<QList<QByteArray>> where = parts(entryPath);
    if (!where || where->isEmpty())
        return false;
    where->removeLast();
    // ".." only at the start: after a name, it would climb from wherever that name (maybe
    // another link) leads, which a reading of the text alone cannot know.
    bool descending = false;
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (descending || where->isEmpty())
                return false;
            where->removeLast();
        } else {
            descending = true;
            where->append(part);
        }
    }
    return true;
}

std::optional<ExtractProblem> checkEntry(archive_entry *entry)
{
    const char *rawPath = archive_entry_pathname(entry);
    if (!rawPath || !*rawPath)
        return ExtractProblem::Unreadable;
    const QByteArray path(rawPath);
    if (path.startsWith('/'))
        return ExtractProblem::AbsolutePath;
    if (!parts(path))
        return ExtractProblem::ParentPath;
    // A hard link is a separate property rather than a file type, so the switch below would not
    // catch it.
    if (archive_entry_hardlink(entry))
        return ExtractProblem::HardLink;
    const mode_t mode = archive_entry_mode(entry);
    if (mode & (S_ISUID | S_ISGID))
        return ExtractProblem::SetId;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        break;
    case AE_IFLNK: {
        const char *target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(path, QByteArray(target)))
            return ExtractProblem::LinkOutside;
        break;
    }
    default:
        return ExtractProblem::SpecialFile;
    }
    return std::nullopt;
}

} // namespace

QString describe(ExtractProblem problem)
{
    switch (problem) {
    case ExtractProblem::Unreadable: return QStringLiteral("the archive is damaged or not a gzip'd tar");
    case ExtractProblem::AbsolutePath: return QStringLiteral("an entry has an absolute path");
    case ExtractProblem::ParentPath: return QStringLiteral("an entry's path has a \"..\" part");
    case ExtractProblem::LinkOutside: return QStringLiteral("a link points out of the folder");
    case ExtractProblem::HardLink: return QStringLiteral("the archive has a hard link");
    case ExtractProblem::SpecialFile: return QStringLiteral("the archive has a device, pipe or socket");
    case ExtractProblem::SetId: return QStringLiteral("an entry has a set-user-id or set-group-id bit");
    case ExtractProblem::TooLarge: return QStringLiteral("the archive unpacks to more than an update can have");
    case ExtractProblem::WriteFailed: return QStringLiteral("the folder could not be written");
    case ExtractProblem::NoSpace: return QStringLiteral("no space left where it unpacks");
    }
    return {};
}

std::optional<ExtractProblem> extractArchive(const QString &archivePath, const QString &destination)
{
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    const QByteArray source = archivePath.toLocal8Bit();
    if (archive_read_open_filename(reader.get(), source.constData(), 1 << 16) != ARCHIVE_OK)
        return ExtractProblem::Unreadable;

    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    // The library's own guards as well, in case a check above misses a form of path
    // (entries are made absolute below, so its absolute-path guard cannot be used).
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                       | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    // The folder must exist, as the canonical path is empty otherwise. Resolving links here also
    // matters to the symlink guard, which would refuse a link anywhere in the absolute paths built
    // from root.
    const QString canonical = QFileInfo(destination).canonicalFilePath();
    if (canonical.isEmpty())
        return ExtractProblem::WriteFailed;
    const QByteArray root = QFile::encodeName(canonical) + '/';
    qint64 total = 0;
    qint64 entries = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // A mere warning from the library also ends the extraction here.
        if (r != ARCHIVE_OK)
            return ExtractProblem::Unreadable;
        if (const std::optional<ExtractProblem> problem = checkEntry(entry))
            return problem;
        if (++entries > kExtractEntryLimit)
            return ExtractProblem::TooLarge;
        const qint64 size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // Comparing with what is left avoids overflow in total + size. With a limit of 100 and a
        // total of 70, a size of 30 fits and 31 is refused.
        if (size < 0 || size > kExtractByteLimit - total)
            return ExtractProblem::TooLarge;
        total += size;

        // The checks have to see the relative path, so the destination is prefixed only after
        // them.
        archive_entry_set_pathname(entry, (root + archive_entry_pathname(entry)).constData());
        // Keeps the nine permission bits; the sticky bit, which checkEntry() lets through, is
        // dropped.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return writeFailed(writer.get());
        if (archive_entry_filetype(entry) == AE_IFREG && size > 0) {
            const void *block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            qint64 written = 0;
            for (;;) {
                const int rr = archive_read_data_block(reader.get(), &block, &length, &offset);
                if (rr == ARCHIVE_EOF)
                    break;
                if (rr != ARCHIVE_OK)
                    return ExtractProblem::Unreadable;
                written += qint64(length);
                // The header's size is what counted toward the total, so data beyond it is refused
                // before being written.
                if (written > size)
                    return ExtractProblem::TooLarge;
                if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                    return writeFailed(writer.get());
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return writeFailed(writer.get());
    }
    // Closing applies work the library postpones, such as folder times and permissions, and can
    // fail. Leaving it to the deleter would lose that result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return writeFailed(writer.get());
    return std::nullopt;
}

} // namespace Updates
