/*
 * Finds the installed tree, decides whether the user may replace it, and swaps a new tree in or
 * the old one back. installedRoot() gives the root the rest works on; stagedPath() and
 * previousPath() name hidden siblings in the same parent folder, so that a rename is enough to
 * move a tree into place. swapIn() leaves the old tree at previousPath(), where swapBack() looks
 * for it, and removeLeftovers() later deletes both kinds of sibling.
 */
#include "installtree.h"

#include "updateconfig.h"

#include <buildconfig.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace InstallTree {
namespace {

// Works on the text of the path: /opt/tavrin gives /opt. A trailing slash would give the tree
// itself and leave nameOf() empty, so roots come without one, as installedRoot() returns them.
QString parentOf(const QString &root)
{
    return QFileInfo(root).absolutePath();
}

QString nameOf(const QString &root)
{
    return QFileInfo(root).fileName();
}

void removeAll(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
}

bool packageOwns(const QString &file)
{
    // Asks by exit code alone: 0 means a package owns the file. A tool that is not installed is
    // skipped, and one that hangs counts as no after blocking for ten seconds.
    for (const auto &[tool, args] : {std::pair{QStringLiteral("dpkg-query"), QStringList{QStringLiteral("-S"), file}},
                                     std::pair{QStringLiteral("rpm"), QStringList{QStringLiteral("-qf"), file}}}) {
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            continue;
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<Metadata> readMetadata(const QString &root)
{
    QFile file(root + QLatin1Char('/') + QLatin1String(kMetadataPath));
    // The size is checked before readAll() so that an oversized file is not loaded. Broken JSON
    // needs no check of its own: it yields an empty object, whose values are not strings.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonValue id = doc.object().value(QStringLiteral("id"));
    const QJsonValue version = doc.object().value(QStringLiteral("version"));
    if (!id.isString() || !version.isString())
        return std::nullopt;
    return Metadata{id.toString(), version.toString()};
}

QString installedRoot(const Updates::Config &config)
{
    const QString configured = config.installRoot;
    if (!configured.isEmpty())
        return QDir::cleanPath(QFileInfo(configured).absoluteFilePath());
    if (!QCoreApplication::instance())
        return {};
    const QDir bin(QCoreApplication::applicationDirPath());
    // For /opt/tavrin/bin/tavrin the folder is bin and the root /opt/tavrin, accepted only with
    // share/tavrin in it.
    if (bin.dirName() != QLatin1String("bin"))
        return {};
    const QString root = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("..")));
    if (!QFileInfo::exists(root + QStringLiteral("/share/tavrin")))
        return {};
    return root;
}

QString currentVersion(const Updates::Config &config)
{
    const QString root = installedRoot(config);
    if (root.isEmpty())
        return QString::fromUtf8(BuildConfig::version);
    const std::optional<Metadata> meta = readMetadata(root);
    return meta ? meta->version : QStringLiteral("0");
}

Replaceable replaceability(const QString &root)
{
    // The order decides which reason is reported, and keeps the slow package queries behind the
    // cheap tests.
    if (root.isEmpty() || !readMetadata(root))
        return Replaceable::NotInstalled;
    // Links are resolved first, so a root that only points into /usr is caught too. The slash in
    // the prefix keeps a folder such as /usr2 out.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical == QLatin1String("/usr") || canonical.startsWith(QLatin1String("/usr/")))
        return Replaceable::SystemLocation;
    if (packageOwns(canonical + QLatin1Char('/') + QLatin1String(kBinaryPath)))
        return Replaceable::PackageManaged;
    const QByteArray parent = QFile::encodeName(parentOf(canonical));
    const QByteArray self = QFile::encodeName(canonical);
    // Renaming the tree changes entries in its parent, and deleting it later changes entries in
    // the tree itself, so both need write and search permission.
    if (::access(parent.constData(), W_OK | X_OK) != 0 || ::access(self.constData(), W_OK | X_OK) != 0)
        return Replaceable::NotWritable;
    return Replaceable::Yes;
}

QString describe(Replaceable why)
{
    switch (why) {
    case Replaceable::Yes: return QStringLiteral("can replace itself");
    case Replaceable::NotInstalled: return QStringLiteral("runs from a build folder, not an installed tree");
    case Replaceable::SystemLocation: return QStringLiteral("installed under /usr");
    case Replaceable::PackageManaged: return QStringLiteral("installed by a package manager");
    case Replaceable::NotWritable: return QStringLiteral("its folder cannot be written");
    }
    return {};
}

QString stagedPath(const QString &root, const QString &version)
{
    // /opt/tavrin with version 1.4.0 gives /opt/.tavrin-1.4.0. removeLeftovers() recognises this
    // form by the digit after the dash.
    return parentOf(root) + QStringLiteral("/.") + nameOf(root) + QLatin1Char('-') + version;
}

QString previousPath(const QString &root)
{
    return parentOf(root) + QStringLiteral("/.") + nameOf(root) + QStringLiteral("-previous");
}

FileOperations::~FileOperations() = default;

std::optional<Updates::ExtractProblem> FileOperations::extract(const QString &archive, const QString &folder)
{
    return Updates::extractArchive(archive, folder);
}

std::optional<QString> FileOperations::copy(const QString &from, const QString &to, std::error_code *error)
{
    return copyTree(from, to, error);
}

bool FileOperations::exchange(const QString &a, const QString &b)
{
    const QByteArray from = QFile::encodeName(a);
    const QByteArray to = QFile::encodeName(b);
    // Swaps both names atomically, so root is not missing in between; both paths must exist. Where
    // the file system lacks the flag this fails and callers fall back to plain moves.
    return syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0;
}

bool FileOperations::move(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

std::optional<QString> swapIn(const QString &staged, const QString &root, FileOperations &files)
{
    const QString previous = previousPath(root);
    // rename() refuses a target folder that is not empty, so an older previous tree has to go
    // first.
    removeAll(previous);
    if (files.exchange(staged, root)) {
        // Should this move fail, the old tree waits under the staged name; the next
        // launch removes it either way.
        files.move(staged, previous);
        return std::nullopt;
    }
    if (!files.move(root, previous))
        return QStringLiteral("cannot move %1 aside: %2").arg(root, QString::fromLocal8Bit(strerror(errno)));
    if (!files.move(staged, root)) {
        // The text is built before moving back, because that move may overwrite errno.
        const QString problem = QStringLiteral("cannot move the new tree in: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        if (!files.move(previous, root))
            return problem + QStringLiteral("; the old tree waits in ") + previous;
        return problem;
    }
    return std::nullopt;
}

std::optional<QString> swapBack(const QString &root, FileOperations &files)
{
    const QString previous = previousPath(root);
    if (!QFileInfo::exists(previous))
        return QStringLiteral("the old tree is gone");
    if (files.exchange(previous, root)) {
        // After the exchange this path holds the new tree that would not start.
        removeAll(previous);
        return std::nullopt;
    }
    const QString broken = root + QStringLiteral(".broken");
    removeAll(broken);
    if (!files.move(root, broken))
        return QStringLiteral("cannot move the new tree aside");
    if (!files.move(previous, root)) {
        // Tries to put the new tree back, since root would otherwise hold no tree at all.
        files.move(broken, root);
        return QStringLiteral("cannot move the old tree back");
    }
    removeAll(broken);
    return std::nullopt;
}

void removeLeftovers(const QString &root)
{
    if (root.isEmpty())
        return;
    const QDir parent(parentOf(root));
    const QString prefix = QLatin1Char('.') + nameOf(root) + QLatin1Char('-');
    for (const QString &name : parent.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString rest = name.mid(prefix.size());
        // For /opt/tavrin, .tavrin-1.4.0 and .tavrin-previous are removed, while .tavrin-backup
        // stays because it is neither.
        if (rest == QLatin1String("previous") || (!rest.isEmpty() && rest.at(0).isDigit()))
            removeAll(parent.absoluteFilePath(name));
    }
}

std::optional<QString> copyTree(const QString &from, const QString &to, std::error_code *error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(QFile::encodeName(to).toStdString());
    fs::create_directories(target.parent_path(), ec);
    // Links are copied as links, so relative ones point into the copy. No overwrite option is set,
    // so a file already at the target is an error, and a copy that fails half way stays on disk.
    fs::copy(fs::path(QFile::encodeName(from).toStdString()), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        if (error)
            *error = ec;
        return QString::fromStdString(ec.message());
    }
    return std::nullopt;
}

} // namespace InstallTree
