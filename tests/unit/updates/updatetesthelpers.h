#pragma once

#include "fakehttpserver.h"
#include "updates/updateconfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A key pair made by the real minisign command, without a password.
class MinisignKey final
{
public:
    MinisignKey();
    bool isValid() const { return m_valid; }
    /// The public key's base64 line.
    QByteArray publicKeyLine() const { return m_publicLine; }
    QByteArray publicKeyFile() const { return m_publicFile; }
    /// Signs `file` with the trusted comment `comment`; returns the signature file's text
    /// (empty on failure). `legacy` makes the older non-pre-hashed form.
    QByteArray sign(const QString &file, const QString &comment, bool legacy = false) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QByteArray m_publicLine;
    QByteArray m_publicFile;
};

/// One entry of an archive made for a test.
struct ArchiveEntry {
    enum class Kind { Directory, File, Symlink, Hardlink, CharDevice, Fifo };
    Kind kind = Kind::File;
    QString path;
    QByteArray content;  ///< files
    QString target;      ///< links
    int mode = 0644;
};

/// Writes a gzip'd tar of `entries` with libarchive; returns false on failure.
bool writeArchive(const QString &path, const QList<ArchiveEntry> &entries);
/// A gzip'd tar that is only the header of one file declaring `size` bytes (no data).
bool writeHeaderOnlyArchive(const QString &path, const QString &name, qint64 size);
/// A gzip'd tar of the folder `root` as one top-level folder `topName`, with the tar command.
bool tarTree(const QString &root, const QString &topName, const QString &archivePath);

/// A digest of a whole tree: paths, types, modes, link targets and contents.
QByteArray treeDigest(const QString &root);

/// Writes the metadata file of a tree.
bool writeMetadata(const QString &root, const QString &appId, const QString &version);

/// A small installed tree of `version` at `root` whose binary is a script that starts fine;
/// `padding` bytes of incompressible data make its archive as large as that.
QString writeReleaseTree(const QString &root, const QString &version, const QString &appId, qsizetype padding = 0);

/// Where the updater looks for releases, on one local HTTPS server: the download site
/// under /site/, GitHub's API under /api and its web pages under / (repository owner/tavrin).
class ReleaseServer final : public FakeHttpServer
{
public:
    /// A configuration that looks for updates here; installRoot, tempDir and publicKey are
    /// the test's to fill in.
    Updates::Config config() const;

    static QString manifestPath() { return QStringLiteral("/site/download/latest.json"); }
    static QString downloadPath(const QString &file) { return QStringLiteral("/site/download/linux/") + file; }
    /// The release's asset on GitHub, where a failed download goes next.
    static QString fallbackPath(const QString &version, const QString &file)
    {
        return QStringLiteral("/owner/tavrin/releases/download/v") + version + QLatin1Char('/') + file;
    }

    struct Published {
        QByteArray bytes;
        QByteArray signature;
    };
    /// Publishes the archive `archive` as the Linux release `version`: the manifest names
    /// it as `file` with its size and digest, and its signature by `signer` (none when
    /// null) over the trusted comment `comment`; both download addresses serve it. `extra`
    /// adds to the manifest's entry, or takes out what it maps to null.
    Published publish(const QString &archive, const QString &version, const QString &file, const MinisignKey *signer,
                      const QString &comment, const QJsonObject &extra = {});
    /// The manifest alone, offering `version` (nothing to download).
    void offer(const QString &version);
};

/// Runs a program to its end; its exit code, -1 when it did not start or end in time.
int runQuietly(const QString &program, const QStringList &args, QString *output = nullptr, int timeoutMs = 60000);

/// A small tmpfs mounted for one test (needs root; isMounted() is false otherwise), which
/// can be filled up to a few bytes. Unmounted on destruction.
class SmallVolume final
{
public:
    SmallVolume(const QString &mountPoint, qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    /// Fills the volume with a file of its own until only about `free` bytes remain.
    bool fillLeaving(qint64 free);
    /// The bytes still free on it.
    qint64 freeBytes() const;

private:
    QString m_path;
    bool m_mounted = false;
};
