/*
 * Finds the latest published release by reading JSON over HTTP and checking its fields before they
 * reach a Release. latestRelease() asks the download server first, through latestFromServer() and
 * releaseFromManifest(), and goes to GitHub only when that yields nothing. getJsonObject() carries
 * both requests; releaseFromManifest() and releaseFromGitHub() do no network work and just
 * interpret the object they are given. isVersion() is the gate for version texts, and
 * compareVersions() relies on the form it enforces.
 */
#include "release.h"

#include "updateconfig.h"

#include "core/network.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcUpdates, "tavrin.updates", QtInfoMsg)

namespace Updates {
namespace {

/// Versions are short; anything longer is not one.
constexpr qsizetype kVersionLimit = 64;

/// A text from the network for a log line: quoted, short, control characters escaped.
QString shown(const QString &text)
{
    QString s;
    for (qsizetype i = 0; i < text.size() && i < kVersionLimit; ++i) {
        const QChar c = text.at(i);
        s += c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + s + (text.size() > kVersionLimit ? QStringLiteral("\"…") : QStringLiteral("\""));
}

const QString kArchiveSuffix = QStringLiteral(".tar.gz");
const QString kSignatureSuffix = QStringLiteral(".minisig");

/// A GET that counts only with status 200 and a JSON object as body.
QCoro::Task<std::optional<QJsonObject>> getJsonObject(QUrl url, QByteArray accept, int timeoutMs)
{
    QNetworkRequest request(url);
    if (!accept.isEmpty())
        request.setRawHeader("Accept", accept);
    // Declared before the reply, so that it outlives it.
    const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
    const Network::Answer answer =
        co_await Network::finish(network->get(request), {std::chrono::milliseconds(timeoutMs), kAnswerByteLimit});
    if (answer.tooLarge) {
        qCInfo(lcUpdates).noquote() << "the answer of" << url.toString() << "is larger than" << kAnswerByteLimit / (1024 * 1024) << "MiB, ignored";
        co_return std::nullopt;
    }
    if (answer.status != 200)
        co_return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}

QUrl appendPath(QUrl base, const QString &path)
{
    // Puts one slash between the two: /api and /api/ both turn repos/x into /api/repos/x, so path
    // must not start with one. setPath() reads its text as decoded, so a ? in a file name stays in
    // the path and starts no query.
    QString p = base.path();
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    base.setPath(p + path);
    return base;
}

/// The repository's web address + "releases/download/v" + version + "/" + file.
std::optional<QUrl> githubDownload(const QString &version, const QString &file, const Config &c)
{
    const QUrl url = appendPath(c.githubWeb, c.repository + QStringLiteral("/releases/download/v") + version + QLatin1Char('/') + file);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool isPlainFileName(const QString &name)
{
    // Keeps a name from the manifest inside the folder it is appended to.
    return !name.contains(QLatin1Char('/')) && name != QLatin1String("..") && name != QLatin1String(".");
}

qint64 integerOrZero(const QJsonValue &value)
{
    // Numbers are read as doubles, and 0 means no usable size. 1536 passes; -1, 1536.5 and the
    // text "1536" give 0, as does anything from 2^53 up, where doubles no longer hold every whole
    // number.
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // Range first: converting a double past qint64's range is undefined.
    if (!(d >= 0 && d < 9007199254740992.0) || d != double(qint64(d)))
        return 0;
    return qint64(d);
}

} // namespace

// One to four parts of ASCII digits: 1.10.0 passes; 1.02, 1..2 and 1.2-rc1 do not.
// compareVersions() needs the ban on leading zeros, and the text fits into a path or address as
// one piece since it has no slash.
bool isVersion(const QString &text)
{
    if (text.isEmpty() || text.size() > kVersionLimit)
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

int compareVersions(const QString &a, const QString &b)
{
    const bool va = isVersion(a);
    const bool vb = isVersion(b);
    // Texts that are not versions rank equal to each other and below any version.
    if (!va || !vb)
        return va == vb ? 0 : (va ? 1 : -1);
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    const QString zero = QStringLiteral("0");
    // 1.10 against 1.9: the first parts tie, then 10 is longer than 9 and wins. Missing parts
    // count as 0, so 1.2 equals 1.2.0.
    for (qsizetype i = 0; i < 4; ++i) {
        const QString &x = i < pa.size() ? pa.at(i) : zero;
        const QString &y = i < pb.size() ? pb.at(i) : zero;
        // Numbers of any length without leading zeros: the longer is larger, else digit by digit.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int c = x.compare(y); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

bool isNewer(const QString &version, const QString &installed)
{
    if (!isVersion(version))
        return false;
    // A copy that does not know its own version takes any release as newer, as one at "0".
    return compareVersions(version, isVersion(installed) ? installed : QStringLiteral("0")) > 0;
}

std::optional<Release> releaseFromManifest(const QJsonObject &manifest, const Config &config)
{
    // Returning nothing here sends latestRelease() on to GitHub. Version and file are required;
    // size, sha256 and signature are optional, and one of the wrong type counts as absent.
    const QJsonValue section = manifest.value(QStringLiteral("linux"));
    if (!section.isObject())
        return std::nullopt;
    const QJsonObject o = section.toObject();
    const QJsonValue version = o.value(QStringLiteral("version"));
    const QJsonValue file = o.value(QStringLiteral("file"));
    if (!version.isString() || !file.isString())
        return std::nullopt;
    const QString name = file.toString();
    if (!name.endsWith(kArchiveSuffix, Qt::CaseInsensitive) || !isPlainFileName(name))
        return std::nullopt;
    if (!isVersion(version.toString())) {
        qCInfo(lcUpdates).noquote() << "the download server's manifest names no version, ignored:" << shown(version.toString());
        return std::nullopt;
    }
    Release r;
    r.version = version.toString();
    r.archive = appendPath(config.downloadServer, QStringLiteral("download/linux/") + name);
    if (!r.archive.isValid() || r.archive.host().isEmpty())
        return std::nullopt;
    r.size = integerOrZero(o.value(QStringLiteral("size")));
    // The same file name under the matching GitHub tag, tried by download() when the server's copy
    // fails; downloadFrom() then holds it to the same size and digest.
    r.fallback = githubDownload(r.version, name, config);
    const QJsonValue sha = o.value(QStringLiteral("sha256"));
    // Not checked for form: a text that is no digest simply does not match in downloadFrom().
    if (sha.isString())
        r.sha256 = sha.toString();
    const QJsonValue signature = o.value(QStringLiteral("signature"));
    if (signature.isString())
        r.signature = signature.toString().toUtf8();
    return r;
}

LookupOutcome releaseFromGitHub(const QJsonObject &answer, const Config &config)
{
    const QJsonValue tag = answer.value(QStringLiteral("tag_name"));
    // Without a tag the answer is no release at all, so the lookup failed; a release that is there
    // but cannot be used gives NoUsableRelease further down.
    if (!tag.isString())
        return LookupFailed{};
    QString version = tag.toString();
    // Both v1.4.0 and 1.4.0 give 1.4.0; one v is taken off, so vv1.4.0 is refused below.
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    if (!isVersion(version)) {
        qCInfo(lcUpdates).noquote() << "the latest GitHub release's tag is not a version, ignored:" << shown(tag.toString());
        return NoUsableRelease{};
    }
    const QJsonValue assetsValue = answer.value(QStringLiteral("assets"));
    const QJsonArray assets = assetsValue.isArray() ? assetsValue.toArray() : QJsonArray();
    const QString webHost = config.githubWeb.host();
    // Accepts an address from the answer only if its host is that of githubWeb.
    auto onGitHub = [&](const QJsonObject &asset) -> std::optional<QUrl> {
        const QJsonValue address = asset.value(QStringLiteral("browser_download_url"));
        if (!address.isString())
            return std::nullopt;
        const QUrl url(address.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.host() != webHost)
            return std::nullopt;
        return url;
    };
    for (const QJsonValue &value : assets) {
        const QJsonObject asset = value.toObject();
        const QJsonValue name = asset.value(QStringLiteral("name"));
        if (!name.isString() || !name.toString().endsWith(kArchiveSuffix, Qt::CaseInsensitive))
            continue;
        // The first archive decides; a later one is not considered.
        const std::optional<QUrl> url = onGitHub(asset);
        if (!url)
            return NoUsableRelease{};
        Release r;
        r.version = version;
        r.archive = *url;
        r.size = integerOrZero(asset.value(QStringLiteral("size")));
        // For a.tar.gz the signature must be named a.tar.gz.minisig, in the same case. If its
        // address is missing or on another host, signatureURL stays empty but the release still
        // counts.
        const QString signatureName = name.toString() + kSignatureSuffix;
        for (const QJsonValue &other : assets) {
            const QJsonObject sig = other.toObject();
            if (sig.value(QStringLiteral("name")).toString() == signatureName) {
                r.signatureURL = onGitHub(sig);
                break;
            }
        }
        return r;
    }
    return NoUsableRelease{};
}

QCoro::Task<std::optional<Release>> latestFromServer(Config config)
{
    const std::optional<QJsonObject> manifest =
        co_await getJsonObject(appendPath(config.downloadServer, QStringLiteral("download/latest.json")), {}, config.requestTimeoutMs);
    if (!manifest)
        co_return std::nullopt;
    co_return releaseFromManifest(*manifest, config);
}

QCoro::Task<LookupOutcome> latestFromGitHub(Config config)
{
    const QUrl url = appendPath(config.githubApi, QStringLiteral("repos/") + config.repository + QStringLiteral("/releases/latest"));
    const std::optional<QJsonObject> answer = co_await getJsonObject(url, "application/vnd.github+json", config.requestTimeoutMs);
    if (!answer)
        co_return LookupFailed{};
    co_return releaseFromGitHub(*answer, config);
}

QCoro::Task<LookupOutcome> latestRelease(Config config)
{
    // Both lookups on one manager, let go of when the lookup ends.
    const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
    // The server's release wins without being compared with GitHub's. GitHub is asked after any
    // failure of the server lookup, whether in the request, the JSON or a required field.
    const std::optional<Release> release = co_await latestFromServer(config);
    if (release)
        co_return *release;
    const LookupOutcome github = co_await latestFromGitHub(config);
    co_return github;
}

} // namespace Updates
