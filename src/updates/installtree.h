#pragma once

#include "archiveextract.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <system_error>

/**
 * The installed tree on disk: bin/tavrin, libexec/tavrin/, share/tavrin/ with the
 * metadata file that names the application id and version. Trees are replaced whole.
 */
namespace Updates {
struct Config;
}

namespace InstallTree {

/// The metadata file, relative to a tree's root.
inline constexpr char kMetadataPath[] = "share/tavrin/release.json";
inline constexpr char kBinaryPath[] = "bin/tavrin";
inline constexpr char kRelaunchHelperPath[] = "libexec/tavrin/tavrin-relaunch";

struct Metadata {
    QString appId;
    QString version;
};

/// The metadata of the tree at `root`; absent when missing, unreadable or malformed.
std::optional<Metadata> readMetadata(const QString &root);

/// The tree `config` names, or else the one the running binary belongs to (…/bin/tavrin
/// beside …/share/tavrin/); empty when the binary runs from a build folder.
QString installedRoot(const Updates::Config &config);

/// The running copy's version: its tree's metadata ("0" when that is unreadable), or the
/// compiled-in version when the binary is not part of an installed tree.
QString currentVersion(const Updates::Config &config);

/// Whether the user can replace the tree at `root` with a newer one.
enum class Replaceable {
    Yes,
    NotInstalled,   ///< a build folder, no tree to replace
    SystemLocation, ///< under /usr
    PackageManaged, ///< a package manager owns the binary
    NotWritable,    ///< the tree or the folder holding it cannot be written
};
Replaceable replaceability(const QString &root);
QString describe(Replaceable why);

/// The hidden sibling a new version is staged in: "<parent>/.<name>-<version>".
QString stagedPath(const QString &root, const QString &version);
/// The hidden sibling the replaced tree waits in until the new one has started.
QString previousPath(const QString &root);

/// The file system steps an installation is made of. Installations see only this; a test
/// gives them one of its own that fails at the step it looks at.
class FileOperations
{
public:
    virtual ~FileOperations();
    /// Unpacks `archive` into the empty folder `folder` (see Updates::extractArchive()).
    virtual std::optional<Updates::ExtractProblem> extract(const QString &archive, const QString &folder);
    /// Copies a tree (see copyTree()).
    virtual std::optional<QString> copy(const QString &from, const QString &to, std::error_code *error);
    /// Exchanges two paths in one step; false where the file system cannot.
    virtual bool exchange(const QString &a, const QString &b);
    /// Renames `from` to `to`; false, with errno set, when that fails.
    virtual bool move(const QString &from, const QString &to);
};

/// Exchanges the trees at `staged` and `root` in one step where the file system can;
/// otherwise moves the old one aside and the new one in, moving the old one back when
/// the second move fails. Afterwards `root` holds the new tree and `previousPath(root)`
/// the old one. Returns an error text, or nothing on success.
std::optional<QString> swapIn(const QString &staged, const QString &root, FileOperations &files);
/// Puts the old tree back after a swap whose new tree would not start.
std::optional<QString> swapBack(const QString &root, FileOperations &files);

/// Removes staged copies and replaced trees beside `root` (at launch of a new version).
void removeLeftovers(const QString &root);

/// Copies a tree with its modes and relative links. Returns an error text on failure
/// (and the system's error in `error`, when given).
std::optional<QString> copyTree(const QString &from, const QString &to, std::error_code *error = nullptr);

} // namespace InstallTree
