#include "pingcontract.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace PingContract {

namespace {

Refusal bad(const QString &reason) { return {400, reason}; }

const QRegularExpression &uuidPattern()
{
    // Anchored whole: "$" alone would also let a trailing line break through.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return re;
}

const QRegularExpression &versionPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9][0-9A-Za-z.+~-]{0,31}")));
    return re;
}

} // namespace

bool isKnownPlatform(const QString &platform)
{
    static const QSet<QString> known{QStringLiteral("linux"), QStringLiteral("macos"), QStringLiteral("windows")};
    return known.contains(platform);
}

std::optional<Refusal> checkContentType(const std::string &contentType)
{
    const QString value = QString::fromLatin1(contentType.data(), qsizetype(contentType.size()));
    const QStringList parts = value.split(QLatin1Char(';'));
    if (parts.first().trimmed().compare(QLatin1String("application/json"), Qt::CaseInsensitive) != 0)
        return bad(contentType.empty() ? QStringLiteral("no content type")
                                       : QStringLiteral("content type is not application/json"));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed().toLower().remove(QLatin1Char('"'));
        if (param.startsWith(QLatin1String("charset=")) && param != QLatin1String("charset=utf-8"))
            return bad(QStringLiteral("charset is not utf-8"));
    }
    return std::nullopt;
}

std::variant<Ping, Refusal> parse(const QByteArray &body)
{
    if (body.size() > maxBodyBytes)
        return Refusal{413, QStringLiteral("body of %1 bytes is over %2").arg(body.size()).arg(maxBodyBytes)};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return bad(QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        return bad(QStringLiteral("not a JSON object"));
    const QJsonObject object = doc.object();

    static const QStringList members{QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("uses"),
                                     QStringLiteral("version")};
    for (const QString &key : object.keys()) {
        if (!members.contains(key))
            return bad(QStringLiteral("unexpected member (%1 members)").arg(object.size()));
    }
    for (const QString &key : members) {
        if (!object.contains(key))
            return bad(QStringLiteral("member \"%1\" missing").arg(key));
    }

    Ping ping;
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString() || !uuidPattern().match(id.toString()).hasMatch())
        return bad(QStringLiteral("\"id\" is not a lower-case UUID"));
    ping.id = id.toString();

    const QJsonValue platform = object.value(QStringLiteral("platform"));
    if (!platform.isString() || !isKnownPlatform(platform.toString()))
        return bad(QStringLiteral("\"platform\" is not a known platform"));
    ping.platform = platform.toString();

    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isString() || !versionPattern().match(version.toString()).hasMatch())
        return bad(QStringLiteral("\"version\" is not a short version string"));
    ping.version = version.toString();

    const QJsonValue uses = object.value(QStringLiteral("uses"));
    // Integers that fit 64 bits keep their integer type; 2.5, 1e3 and huge numbers do not.
    if (!uses.isDouble() || uses.toVariant().typeId() != QMetaType::LongLong)
        return bad(QStringLiteral("\"uses\" is not an integer"));
    ping.uses = uses.toInteger();
    if (ping.uses < 0 || ping.uses > maxUses)
        return bad(QStringLiteral("\"uses\" %1 is out of range 0..%2").arg(ping.uses).arg(maxUses));
    return ping;
}

} // namespace PingContract
