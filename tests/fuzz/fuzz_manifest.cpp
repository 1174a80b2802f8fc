// The release manifest reader and the version rules, fed any bytes.
#include "updates/release.h"
#include "updates/updateconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

/// What every release that comes out must satisfy, whatever went in.
void checkRelease(const Updates::Release &r)
{
    require(Updates::isVersion(r.version));
    require(Updates::compareVersions(r.version, r.version) == 0);
    require(r.size >= 0);
    require(!r.version.contains(QLatin1Char('/')));
    require(r.archive.isValid() && !r.archive.host().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As a version text on its own: the comparison is an order.
    const QString text = QString::fromUtf8(bytes);
    if (Updates::isVersion(text)) {
        require(Updates::compareVersions(text, text) == 0);
        // A missing part is a zero part (while the longer text is still a version).
        const QString longer = text + QStringLiteral(".0");
        if (Updates::isVersion(longer))
            require(Updates::compareVersions(longer, text) == 0);
        require(!Updates::isNewer(text, text));
    }
    const qsizetype half = text.size() / 2;
    const QString a = text.left(half), b = text.mid(half);
    require(Updates::compareVersions(a, b) == -Updates::compareVersions(b, a));

    // As a manifest or a GitHub answer.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return 0;
    static const Updates::Config config = Updates::Config::fromBuild();
    if (const std::optional<Updates::Release> r = Updates::releaseFromManifest(doc.object(), config)) {
        checkRelease(*r);
        require(!r->archive.path().contains(QStringLiteral("/../")));
    }
    const Updates::LookupOutcome outcome = Updates::releaseFromGitHub(doc.object(), config);
    if (const Updates::Release *r = std::get_if<Updates::Release>(&outcome))
        checkRelease(*r);
    return 0;
}
