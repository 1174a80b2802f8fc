#include "firstitemreads.h"

namespace platform::FirstItemReads {

QStringList types(const Pasteboard &pasteboard, int capMs)
{
    return pasteboard.itemTypes(0, QDeadlineTimer(capMs));
}

bool isSecret(const Pasteboard &pasteboard, int capMs)
{
    const QString hint = QString(PasteboardType::PasswordManagerHint);
    if (!types(pasteboard, capMs).contains(hint))
        return false;
    return pasteboard.itemData(0, hint, QDeadlineTimer(capMs)).value_or(QByteArray()).trimmed() == "secret";
}

std::optional<QByteArray> data(const Pasteboard &pasteboard, const QString &type, int capMs)
{
    if (isSecret(pasteboard, capMs))
        return std::nullopt;
    return pasteboard.itemData(0, type, QDeadlineTimer(capMs));
}

std::optional<QString> string(const Pasteboard &pasteboard, const QString &type, const QStringList &utf8Types, int capMs)
{
    if (isSecret(pasteboard, capMs))
        return std::nullopt;
    const QStringList offered = types(pasteboard, capMs);
    if (type != PasteboardType::PlainText) {
        if (!offered.contains(type))
            return std::nullopt;
        const auto bytes = pasteboard.itemData(0, type, QDeadlineTimer(capMs));
        return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
    }
    for (const QString &name : utf8Types) {
        if (!offered.contains(name))
            continue;
        if (const auto bytes = pasteboard.itemData(0, name, QDeadlineTimer(capMs)))
            return QString::fromUtf8(*bytes);
    }
    if (offered.contains(QLatin1String("STRING"))) {
        if (const auto bytes = pasteboard.itemData(0, QStringLiteral("STRING"), QDeadlineTimer(capMs)))
            return QString::fromLatin1(*bytes);
    }
    return std::nullopt;
}

} // namespace platform::FirstItemReads
