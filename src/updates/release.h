#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace Updates {

struct Config;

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

/// The release a download server's manifest describes, or nothing when it is unusable;
/// addresses are made from `config`'s.
std::optional<Release> releaseFromManifest(const QJsonObject &manifest, const Config &config);
/// The outcome of a GitHub "latest release" answer (already a JSON object).
LookupOutcome releaseFromGitHub(const QJsonObject &answer, const Config &config);

/// The manifest's release; never fails loudly.
QCoro::Task<std::optional<Release>> latestFromServer(Config config);
/// The GitHub releases API's outcome.
QCoro::Task<LookupOutcome> latestFromGitHub(Config config);
/// The manifest's release when there is one, else the GitHub outcome; one after the other.
QCoro::Task<LookupOutcome> latestRelease(Config config);

} // namespace Updates
