#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

class QNetworkReply;

#include <optional>
#include <variant>

namespace Updates {

/// One downloadable release: a signed tarball of the install tree.
struct Release {
    QString version;                 ///< as published, without a leading "v"
    QUrl archive;                    ///< where to download the tarball
    qint64 size = 0;                 ///< expected size in bytes; 0: not published, not checked
    std::optional<QUrl> fallback;    ///< second place to download the same file from
    std::optional<QString> sha256;   ///< expected digest, hexadecimal; absent: not checked
    QByteArray signature;            ///< the minisign signature file's text, when published inline
    std::optional<QUrl> signatureURL; ///< where to fetch the signature when it is not inline

    friend bool operator==(const Release &, const Release &) = default;
};

/// The body of a reply, collected as it arrives and cut off past `limit` bytes (the
/// reply is then aborted): an endless answer never fills the memory.
class BoundedBody final
{
public:
    BoundedBody(QNetworkReply *reply, qint64 limit);
    /// Takes what is left once the reply has finished.
    void finish();
    bool tooLarge() const { return m_tooLarge; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    void take();

    QNetworkReply *m_reply;
    qint64 m_limit;
    QByteArray m_bytes;
    bool m_tooLarge = false;
};

/// The most a manifest or a GitHub answer may hold.
inline constexpr qint64 kAnswerByteLimit = qint64(4) << 20;

/// What the GitHub lookup found.
struct NoUsableRelease {
    friend bool operator==(const NoUsableRelease &, const NoUsableRelease &) = default;
};
struct LookupFailed {
    friend bool operator==(const LookupFailed &, const LookupFailed &) = default;
};
using LookupOutcome = std::variant<Release, NoUsableRelease, LookupFailed>;

/// Whether `text` is a release version: one to four dot-separated numbers without
/// leading zeros ("1", "1.4", "1.4.2.7"), nothing else.
bool isVersion(const QString &text);
/// Compares two versions as numbers, part by part, a missing part counting as 0
/// (1.10 > 1.9, 1.0 == 1.0.0 == 1.0.0.0). A text that is not a version sorts below every
/// version.
int compareVersions(const QString &a, const QString &b);
/// Whether `version` is a version newer than `installed` (one that is not a version: 0).
bool isNewer(const QString &version, const QString &installed);

/// The release a download server's manifest describes, or nothing when it is unusable.
std::optional<Release> releaseFromManifest(const QJsonObject &manifest);
/// The outcome of a GitHub "latest release" answer (already a JSON object).
LookupOutcome releaseFromGitHub(const QJsonObject &answer);

/// The manifest's release; never fails loudly.
QCoro::Task<std::optional<Release>> latestFromServer();
/// The GitHub releases API's outcome.
QCoro::Task<LookupOutcome> latestFromGitHub();
/// The manifest's release when there is one, else the GitHub outcome; one after the other.
QCoro::Task<LookupOutcome> latestRelease();

} // namespace Updates
