/*
 * Reads and changes the standard settings store, with typed values given and shown as text. The
 * verb and the argument count together pick a branch, so a known verb with a wrong count drops
 * through to the usage line at the end. Text to be written passes through parseValue, which yields
 * a typed value or an error text; stored values are printed through render. A missing key or a
 * failed write exits with 1, a malformed request with 64.
 */
#include "cli.h"

#include "core/settingsstore.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace Cli {
namespace {

// Not an exact inverse of parseValue: the bytes 0a ff print as <0aff>, while -data takes 0aff
// without the brackets.
QString render(const SettingValue &v)
{
    switch (v.type) {
    case SettingValue::Type::String: return v.value.toString();
    case SettingValue::Type::Bool: return v.value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case SettingValue::Type::Integer: return QString::number(v.value.toLongLong());
    // The offset is fixed text, true only because of the conversion to UTC before it: 12:00 at
    // +02:00 prints as 10:00:00 +0000.
    case SettingValue::Type::Date: return v.value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case SettingValue::Type::Data: return QLatin1Char('<') + QString::fromLatin1(v.value.toByteArray().toHex()) + QLatin1Char('>');
    }
    return {};
}

// Absent is kept apart from false, so a word such as "maybe" becomes an error and is not stored as
// false.
std::optional<bool> parseBool(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<QDateTime> parseDate(const QString &text)
{
    for (const QString &format : {QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"), QStringLiteral("yyyy-MM-dd HH:mm:ss")}) {
        QDateTime d = QDateTime::fromString(text, format);
        if (d.isValid()) {
            // Parsing gave a local time; this relabels the same clock figures as UTC without
            // shifting them. "2024-05-01 10:00:00" stays 10:00 UTC, where toUTC() on a machine at
            // +02:00 would make it 08:00.
            d.setTimeSpec(Qt::UTC);
            return d;
        }
    }
    // Here an offset in the text counts: 2024-05-01T10:00:00+02:00 becomes 08:00 UTC. ISO text
    // without an offset is taken as local time, unlike the two forms above.
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso.toUTC();
    return std::nullopt;
}

/// The value of a write, or an error text.
std::variant<SettingValue, QString> parseValue(const QString &flag, const QString &text)
{
    if (flag == QLatin1String("-string"))
        return SettingValue::string(text);
    if (flag == QLatin1String("-bool") || flag == QLatin1String("-boolean")) {
        if (auto b = parseBool(text))
            return SettingValue::boolean(*b);
        return QStringLiteral("not a boolean: \"%1\" (use true or false)").arg(text);
    }
    if (flag == QLatin1String("-int") || flag == QLatin1String("-integer")) {
        // The flag also turns false on overflow, so 9223372036854775808, one past the 64-bit
        // maximum, is refused and not clipped.
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return SettingValue::integer(n);
        return QStringLiteral("not an integer: \"%1\"").arg(text);
    }
    if (flag == QLatin1String("-date")) {
        if (auto d = parseDate(text))
            return SettingValue::date(*d);
        return QStringLiteral("not a date: \"%1\" (use YYYY-MM-DD HH:MM:SS +0000 or ISO 8601)").arg(text);
    }
    if (flag == QLatin1String("-data")) {
        // Checked first because fromHex skips characters that are not hexadecimal and would store
        // something other than what was typed. "0aff" gives two bytes, the odd-length "0af" is
        // refused, and empty text stores empty data.
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        if (hex.match(text).hasMatch())
            return SettingValue::data(QByteArray::fromHex(text.toLatin1()));
        return QStringLiteral("not hexadecimal data: \"%1\"").arg(text);
    }
    return QStringLiteral("unknown type flag \"%1\"").arg(flag);
}

} // namespace

int defaultsCommand(const QStringList &args)
{
    const Command &self = *find(QStringLiteral("defaults"));
    SettingsStore &store = SettingsStore::standard();
    // Empty when there are no arguments, which matches no verb and ends at the usage line.
    const QString verb = args.value(0);

    if (verb == QLatin1String("read") && args.size() <= 2) {
        if (args.size() == 1) {
            QStringList keys = store.keys();
            keys.sort();
            for (const QString &key : keys) {
                // An entry that is listed but yields no value gets a line of its own, and the
                // listing goes on with exit code 0.
                if (auto v = store.value(key))
                    out(QStringLiteral("%1 = %2").arg(key, render(*v)));
                else
                    out(QStringLiteral("%1 = (unreadable entry)").arg(key));
            }
            return 0;
        }
        const auto v = store.value(args.at(1));
        if (!v) {
            err(QStringLiteral("tavrin defaults: the key \"%1\" does not exist").arg(args.at(1)));
            return exitFailure;
        }
        out(render(*v));
        return 0;
    }

    if (verb == QLatin1String("read-type") && args.size() == 2) {
        const auto v = store.value(args.at(1));
        if (!v) {
            err(QStringLiteral("tavrin defaults: the key \"%1\" does not exist").arg(args.at(1)));
            return exitFailure;
        }
        out(QStringLiteral("Type is %1").arg(SettingValue::typeName(v->type)));
        return 0;
    }

    if (verb == QLatin1String("write") && (args.size() == 3 || args.size() == 4)) {
        const QString key = args.at(1);
        const QString flag = args.size() == 4 ? args.at(2) : QStringLiteral("-string");
        static const QStringList flags = {QStringLiteral("-string"), QStringLiteral("-bool"), QStringLiteral("-boolean"),
                                          QStringLiteral("-int"), QStringLiteral("-integer"), QStringLiteral("-date"),
                                          QStringLiteral("-data")};
        // "write KEY -int" is read as a forgotten value. To store such a word itself, name the
        // type: "write KEY -string -int".
        if (args.size() == 3 && flags.contains(args.at(2)))
            return usage(self); // a type without a value
        const auto parsed = parseValue(flag, args.last());
        // The error alternative is ruled out here, so the std::get below cannot throw.
        if (const QString *error = std::get_if<QString>(&parsed)) {
            err(QStringLiteral("tavrin defaults: %1").arg(*error));
            return usage(self);
        }
        if (!store.setValue(key, std::get<SettingValue>(parsed))) {
            err(QStringLiteral("tavrin defaults: could not write %1").arg(store.filePath()));
            return exitFailure;
        }
        return 0;
    }

    if (verb == QLatin1String("delete") && args.size() == 2) {
        // Asked before removing, so a missing key gets its own message and a false from remove()
        // can be reported as a failed write.
        if (!store.contains(args.at(1))) {
            err(QStringLiteral("tavrin defaults: the key \"%1\" does not exist").arg(args.at(1)));
            return exitFailure;
        }
        if (!store.remove(args.at(1))) {
            err(QStringLiteral("tavrin defaults: could not write %1").arg(store.filePath()));
            return exitFailure;
        }
        return 0;
    }

    return usage(self);
}

} // namespace Cli
