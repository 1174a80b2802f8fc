// The checks a ping passes before it is stored, fed arbitrary bytes: the body and the
// Content-Type value. Nothing may crash, and whatever is accepted must be within the contract
// and read back the same once written out again.
#include "pingcontract.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)PingContract::checkContentType(std::string(body.constData(), size_t(body.size())));

    const auto parsed = PingContract::parse(body);
    const auto *ping = std::get_if<PingContract::Ping>(&parsed);
    if (!ping) {
        const auto &refusal = std::get<PingContract::Refusal>(parsed);
        if ((refusal.status != 400 && refusal.status != 413) || refusal.reason.isEmpty())
            std::abort();
        return 0;
    }
    if (size > size_t(PingContract::maxBodyBytes) || ping->uses < 0 || ping->uses > PingContract::maxUses
        || ping->id.size() != 36 || !PingContract::isKnownPlatform(ping->platform) || ping->version.isEmpty())
        std::abort();
    const QByteArray again = QJsonDocument(QJsonObject{{QStringLiteral("id"), ping->id},
                                                       {QStringLiteral("platform"), ping->platform},
                                                       {QStringLiteral("version"), ping->version},
                                                       {QStringLiteral("uses"), ping->uses}})
                                 .toJson(QJsonDocument::Compact);
    const auto reread = PingContract::parse(again);
    const auto *same = std::get_if<PingContract::Ping>(&reread);
    if (!same || same->id != ping->id || same->platform != ping->platform || same->version != ping->version
        || same->uses != ping->uses)
        std::abort();
    return 0;
}
