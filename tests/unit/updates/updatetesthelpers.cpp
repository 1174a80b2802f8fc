/*
 * Builds what the update tests feed the updater: signing keys, archives both ordinary and odd,
 * installed trees, a release server and a volume that can run full. A typical path is
 * writeReleaseTree(), then tarTree() to pack it, then ReleaseServer::publish() to sign and serve
 * it, with treeDigest() to tell whether a tree has changed. The minisign and tar programs are run
 * as separate processes, while unusual archive entries are written through libarchive. Helpers
 * report failure by their return value or a validity flag rather than by failing the test, so the
 * caller has to check.
 */
#include "updatetesthelpers.h"

#include "processrun.h"

#include <buildconfig.h>

#include <QDir>
#include <QDirIterator>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

int runQuietly(const QString &program, const QStringList &args, QString *output, int timeoutMs)
{
    const ProcessRun run = runProgram(program, args, QProcessEnvironment::systemEnvironment(), {}, timeoutMs);
    // Standard output comes first and standard error after it, whatever order they were printed
    // in.
    if (output)
        *output = run.outText() + run.errText();
    return run.exitCode;
}

// m_valid is set last, so leaving early at any step yields a key that reports itself invalid. The
// key files sit in m_dir and last as long as this object, which sign() depends on.
MinisignKey::MinisignKey()
{
    const QString pub = m_dir.filePath(QStringLiteral("key.pub"));
    const QString sec = m_dir.filePath(QStringLiteral("key.sec"));
    // -W makes a key without a password; otherwise minisign would stop and ask for one.
    if (runQuietly(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("-p"), pub,
                                                 QStringLiteral("-s"), sec})
        != 0)
        return;
    QFile f(pub);
    if (!f.open(QIODevice::ReadOnly))
        return;
    m_publicFile = f.readAll();
    const QList<QByteArray> lines = m_publicFile.trimmed().split('\n');
    // The file holds a comment line followed by the base64 key, so the last line is the key.
    m_publicLine = lines.last().trimmed();
    m_valid = true;
}

QByteArray MinisignKey::sign(const QString &file, const QString &comment, bool legacy) const
{
    const QString sig = file + QStringLiteral(".minisig");
    // Removes the signature of an earlier call, so that what is read back below belongs to this
    // one.
    QFile::remove(sig);
    QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), m_dir.filePath(QStringLiteral("key.sec")), QStringLiteral("-m"), file,
                     QStringLiteral("-t"), comment};
    if (legacy)
        args << QStringLiteral("-l");
    if (runQuietly(QStringLiteral("minisign"), args) != 0)
        return {};
    QFile f(sig);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The first failure clears ok and ends the loop, but the archive is still closed and freed.
// Entries are written in the order given, so a hard link should follow the file it names.
bool writeArchive(const QString &path, const QList<ArchiveEntry> &entries)
{
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ArchiveEntry &e : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        // A fixed time keeps the entries' dates the same from run to run.
        archive_entry_set_mtime(entry, 1766200000, 0);
        switch (e.kind) {
        case ArchiveEntry::Kind::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case ArchiveEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.toUtf8().constData());
            break;
        case ArchiveEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.toUtf8().constData());
            // A hard link carries no data of its own, only the name of the entry it shares.
            archive_entry_set_size(entry, 0);
            break;
        case ArchiveEntry::Kind::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // The numbers are only recorded in the archive; no device node is made, so this needs
            // no root rights.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case ArchiveEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        // An empty file is complete with its header alone.
        if (ok && e.kind == ArchiveEntry::Kind::File && !e.content.isEmpty())
            ok = archive_write_data(a, e.content.constData(), size_t(e.content.size())) == la_ssize_t(e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out what is still buffered and can fail itself. It stands before "&& ok" so
    // that it runs even after an earlier failure.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Builds the 512-byte ustar header by hand and compresses it as raw bytes. libarchive's tar writer
// would fill the missing data up to the declared size, which would defeat the purpose.
bool writeHeaderOnlyArchive(const QString &path, const QString &name, qint64 size)
{
    QByteArray header(512, '\0');
    // Cuts a value to its field's length; whatever a shorter value leaves over stays NUL.
    auto put = [&](int offset, int length, const QByteArray &value) {
        for (int i = 0; i < length && i < value.size(); ++i)
            header[offset + i] = value.at(i);
    };
    // Leaves the field's last byte as its NUL end: mode 0644 in 8 bytes becomes "0000644". The
    // 12-byte size field thus has 11 octal digits, enough for sizes below 8 GiB.
    auto octal = [](qint64 value, int width) { return QByteArray::number(value, 8).rightJustified(width - 1, '0'); };
    put(0, 100, name.toUtf8());
    put(100, 8, octal(0644, 8));
    put(108, 8, octal(0, 8));
    put(116, 8, octal(0, 8));
    put(124, 12, octal(size, 12));
    put(136, 12, octal(1766200000, 12));
    // The checksum is defined as if its own field held eight spaces, so they have to be in place
    // before the sum is taken.
    put(148, 8, QByteArray(8, ' '));
    header[156] = '0';
    // The explicit length keeps the NUL that belongs to the magic.
    put(257, 6, QByteArray("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (char c : header)
        sum += static_cast<unsigned char>(c);
    // Six digits suffice, since 512 × 255 = 130560 is 377000 in octal. A NUL follows them, and the
    // field's eighth byte remains a space.
    put(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');

    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    archive_entry *entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_pathname(entry, "raw");
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    ok = ok && archive_write_data(a, header.constData(), size_t(header.size())) == la_ssize_t(header.size());
    archive_entry_free(entry);
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

bool tarTree(const QString &root, const QString &topName, const QString &archivePath)
{
    const QFileInfo info(root);
    // tar runs in the parent folder and renames the leading part of each path: with root /a/tree
    // and topName "app", tree/bin/x is stored as app/bin/x. The folder name is read as a regular
    // expression and commas separate the parts, so names should be plain. Owner and group are
    // stored as 0, whoever runs the test.
    return runQuietly(QStringLiteral("tar"), {QStringLiteral("--owner=0"), QStringLiteral("--group=0"), QStringLiteral("-C"), info.absolutePath(),
                                               QStringLiteral("--transform"), QStringLiteral("s,^%1,%2,").arg(info.fileName(), topName),
                                               QStringLiteral("-czf"), archivePath, info.fileName()})
        == 0;
}

QByteArray treeDigest(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    // Directory listings come in no fixed order; sorting makes the digest depend on the tree
    // alone.
    paths.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &p : paths) {
        struct stat st {};
        // lstat describes a symbolic link itself instead of what it points to.
        lstat(QFile::encodeName(p).constData(), &st);
        // st_mode holds both type and permissions. The NUL bytes keep path, mode and content from
        // running into each other. Folders and special files add nothing more, and owners and
        // dates do not count.
        hash.addData(QDir(root).relativeFilePath(p).toUtf8() + '\0' + QByteArray::number(st.st_mode) + '\0');
        if (S_ISLNK(st.st_mode)) {
            hash.addData(QFile::symLinkTarget(p).toUtf8());
        } else if (S_ISREG(st.st_mode)) {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            hash.addData(f.readAll());
        }
    }
    return hash.result().toHex();
}

bool writeMetadata(const QString &root, const QString &appId, const QString &version)
{
    // Creates the missing parent folders too, so a tree can start from this call. If that fails,
    // opening the file below fails as well.
    QDir().mkpath(root + QStringLiteral("/share/tavrin"));
    QFile f(root + QStringLiteral("/share/tavrin/release.json"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QJsonObject o{{QStringLiteral("id"), appId}, {QStringLiteral("version"), version}};
    return f.write(QJsonDocument(o).toJson()) > 0;
}

// Returns root on success and an empty string once any file cannot be written.
QString writeReleaseTree(const QString &root, const QString &version, const QString &appId, qsizetype padding)
{
    QDir().mkpath(root + QStringLiteral("/bin"));
    QFile binary(root + QStringLiteral("/bin/tavrin"));
    if (!binary.open(QIODevice::WriteOnly | QIODevice::Truncate) || binary.write("#!/bin/sh\nexit 0\n") < 0)
        return {};
    binary.close();
    // A newly created file has no execute permission, and the script needs it to start.
    binary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                          | QFileDevice::ExeOther);
    if (!writeMetadata(root, appId, version))
        return {};
    if (padding > 0) {
        QByteArray bytes(padding, Qt::Uninitialized);
        // Random bytes hardly compress, so a padding of 1000000 gives an archive of about that
        // size.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(root + QStringLiteral("/share/tavrin/padding.bin"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
    }
    return root;
}

// These addresses have to agree with the paths the class serves: /site/ begins manifestPath() and
// downloadPath(), and the web root followed by the repository name begins fallbackPath().
Updates::Config ReleaseServer::config() const
{
    Updates::Config c;
    c.appId = QString::fromUtf8(BuildConfig::appId);
    c.downloadServer = url(QStringLiteral("/site/"));
    c.githubApi = url(QStringLiteral("/api"));
    c.githubWeb = url(QStringLiteral("/"));
    c.repository = QStringLiteral("owner/tavrin");
    return c;
}

ReleaseServer::Published ReleaseServer::publish(const QString &archive, const QString &version, const QString &file,
                                                 const MinisignKey *signer, const QString &comment, const QJsonObject &extra)
{
    Published p;
    // Without a signer, or when signing fails, the signature stays empty and the manifest gets no
    // such field.
    if (signer)
        p.signature = signer->sign(archive, comment);
    QFile f(archive);
    if (f.open(QIODevice::ReadOnly))
        p.bytes = f.readAll();
    QJsonObject linux{{QStringLiteral("version"), version}, {QStringLiteral("file"), file},
                      {QStringLiteral("size"), p.bytes.size()},
                      {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(p.bytes, QCryptographicHash::Sha256).toHex())}};
    if (!p.signature.isEmpty())
        linux.insert(QStringLiteral("signature"), QString::fromUtf8(p.signature));
    // Applied last, so a test can overrule the computed fields: {"size": 1} declares a wrong size,
    // and {"sha256": null} removes the digest.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            linux.remove(it.key());
        else
            linux.insert(it.key(), it.value());
    }
    routeJson(manifestPath(), QJsonDocument(QJsonObject{{QStringLiteral("linux"), linux}}).toJson(QJsonDocument::Compact));
    FakeHttpServer::Reply download;
    download.body = p.bytes;
    download.contentType = "application/octet-stream";
    route(downloadPath(file), download);
    route(fallbackPath(version, file), download);
    return p;
}

void ReleaseServer::offer(const QString &version)
{
    // The version goes into the JSON text unescaped, so it must contain no quotes or backslashes.
    routeJson(manifestPath(), "{\"linux\":{\"version\":\"" + version.toUtf8() + "\",\"file\":\"t.tar.gz\"}}");
}

SmallVolume::SmallVolume(const QString &mountPoint, qint64 bytes)
    : m_path(mountPoint)
{
    // Mounting needs root. Without it the object still exists but isMounted() is false, and the
    // test has to check that before using the path.
    if (::geteuid() != 0)
        return;
    QDir().mkpath(mountPoint);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    // Detaches at once even if a file on the volume is still open. Nothing is unmounted when the
    // mount had not succeeded.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool SmallVolume::fillLeaving(qint64 free)
{
    const QByteArray path = QFile::encodeName(m_path + QStringLiteral("/.filler"));
    // O_APPEND lets a later call carry on filling the same file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Free space is read anew before each write, and the last write is cut to what is left. With
    // 4096-byte pages, 20480 free and 10000 wanted, it falls to 16384 and 12288; the final 2288
    // bytes take a whole page and leave 8192.
    while (freeBytes() > free) {
        if (::write(fd, block.constData(), size_t(std::min<qint64>(block.size(), freeBytes() - free))) <= 0)
            break;
    }
    ::close(fd);
    return freeBytes() <= free + 4096;
}

qint64 SmallVolume::freeBytes() const
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(m_path).constData(), &st) != 0)
        return -1;
    // f_bavail counts in units of f_frsize. Both are widened to 64 bits before multiplying.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
