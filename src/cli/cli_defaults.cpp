/*
 * Lists, reads, writes and deletes entries of the standard settings store from the command line. A
 * table of known keys gives the type and default of each; the listing, the message for a missing
 * key and the type check of a write draw on it. A write passes through the key check, the parsing
 * by type flag and the comparison with the known type before the store is touched. Bad arguments
 * end in the usage text and code 64, a missing key or a failed write in code 1.
 */
#include "cli.h"

#include "core/settingsstore.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/shortcut.h"

#include <buildconfig.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <optional>
#include <variant>

namespace Cli {
namespace {

// Booleans print as 1 or 0 and dates in a form that parseBool and parseDate read back. Data prints
// as hexadecimal in angle brackets, so the bytes 01 and FF give <01ff>; a write takes the digits
// without the brackets.
QString render(const SettingValue &v)
{
    switch (v.type) {
    case SettingValue::Type::String: return v.value.toString();
    case SettingValue::Type::Bool: return v.value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case SettingValue::Type::Integer: return QString::number(v.value.toLongLong());
    // The conversion to UTC has to come first, because the +0000 in the format is fixed text and
    // not computed.
    case SettingValue::Type::Date: return v.value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case SettingValue::Type::Data: return QLatin1Char('<') + QString::fromLatin1(v.value.toByteArray().toHex()) + QLatin1Char('>');
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new type is not handled.
    return {};
}

/// Longest key accepted; every key Tavrin reads is far shorter.
constexpr qsizetype kKeyLimit = 128;
/// How much of a value or key an error message repeats.
constexpr qsizetype kQuoteLimit = 40;

/// `text` for an error message: a short prefix, control characters escaped.
QString quoted(const QString &text)
{
    // The limit is tested against the escaped output, before each character. Fifty letters show 40
    // of them and then "(50 characters)"; fifty newlines stop after seven escapes, at 42, since an
    // escape takes six characters and is never cut in half.
    QString shown;
    qsizetype i = 0;
    for (; i < text.size() && shown.size() < kQuoteLimit; ++i) {
        const QChar c = text.at(i);
        // Characters outside the basic plane arrive as two surrogates, which are not printable, so
        // they show as two escapes.
        if (c.isPrint() || c == QLatin1Char(' '))
            shown += c;
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    shown = QLatin1Char('"') + shown + QLatin1Char('"');
    // The loop stops early only at the limit, so a text of exactly 40 letters gets no length note.
    if (i < text.size())
        shown += QStringLiteral("… (%1 characters)").arg(text.size());
    return shown;
}

/// Why `key` cannot be a settings key, or nothing.
std::optional<QString> keyProblem(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("the key is empty");
    // The length is tested before the characters are walked; 128 still passes.
    if (key.size() > kKeyLimit)
        return QStringLiteral("the key %1 is longer than %2 characters").arg(quoted(key)).arg(kKeyLimit);
    for (const QChar c : key) {
        // Both tests are needed: a space counts as printable, and control characters such as the
        // null character are not spaces.
        if (!c.isPrint() || c.isSpace())
            return QStringLiteral("the key %1 holds a control or blank character").arg(quoted(key));
    }
    return std::nullopt;
}

/// A key Tavrin reads, its type, and what it means when missing.
struct KnownKey {
    QString key;
    // A stored value of another type is reported as ignored by the listing and refused by a write.
    SettingValue::Type type;
    std::optional<SettingValue> fallback; ///< the value read when missing
    QString note;                         ///< when the fallback is not a value, or needs words
};

// Builds a new list on every call. The defaults in it are for display and are not written to the
// store, so they have to be kept in step with what the reading code falls back to.
QList<KnownKey> knownKeys()
{
    namespace K = Preferences::Keys;
    using T = SettingValue::Type;
    const auto str = [](const QString &v) { return SettingValue::string(v); };
    const auto yes = SettingValue::boolean(true);
    const auto no = SettingValue::boolean(false);
    // The last two fields decide the wording. A fallback alone prints as "0 (default)"; no
    // fallback, or an empty string with a note, prints the note, as in "(default: never)" and
    // "(default: none chosen)".
    QList<KnownKey> keys = {
        {K::provider, T::String, str(QStringLiteral("gemini")), {}},
        {K::openAIBaseURL, T::String, str(QString::fromUtf8(BuildConfig::openAIBaseUrl)), {}},
        {K::openAIModel, T::String, str(QString()), QStringLiteral("none chosen")},
        {K::geminiModel, T::String, str(Providers::defaultModel(Provider::Gemini)), {}},
        {K::deepSeekModel, T::String, str(Providers::defaultModel(Provider::DeepSeek)), {}},
        {K::apiPreset, T::String, std::nullopt, QStringLiteral("none")},
        {K::deepSeekPresetSplit, T::Bool, no, {}},
        {K::translateTarget, T::String, str(QStringLiteral("EN")), {}},
        {K::screenshotTarget, T::String, str(QStringLiteral("ZH")), {}},
        {K::uiLanguage, T::String, str(QStringLiteral("system")), {}},
        {K::caretToolbar, T::Bool, yes, {}},
        {K::readingToolbar, T::Bool, yes, {}},
        {K::automaticUpdateChecks, T::Bool, yes, {}},
        {K::anonymousStats, T::Bool, yes, {}},
        {K::installID, T::String, std::nullopt, QStringLiteral("made on first use")},
        {K::lastPing, T::Date, std::nullopt, QStringLiteral("never")},
        {K::lastUpdateCheck, T::Date, std::nullopt, QStringLiteral("never")},
        {K::notifiedUpdate, T::String, std::nullopt, QStringLiteral("none")},
        {K::pendingUses, T::Integer, SettingValue::integer(0), {}},
        {K::pinTranslationCard, T::Bool, no, {}},
        {K::loginItemEnabledOnce, T::Bool, no, {}},
        {K::debugCaret, T::Bool, no, {}},
    };
    // Shortcuts are stored as JSON bytes, which render() shows as hexadecimal, so the note carries
    // the readable key combination.
    for (const ShortcutAction action : ShortcutActions::all) {
        const Shortcut shortcut = ShortcutActions::defaultShortcut(action);
        keys.append({ShortcutActions::storageKey(action), T::Data, SettingValue::data(shortcut.toJson()), shortcut.desktopDisplay()});
    }
    return keys;
}

// The counterpart of the flags in parseValue, used to tell the user which one to write with. A new
// type needs an entry in both.
QString flagFor(SettingValue::Type type)
{
    switch (type) {
    case SettingValue::Type::String: return QStringLiteral("-string");
    case SettingValue::Type::Bool: return QStringLiteral("-bool");
    case SettingValue::Type::Integer: return QStringLiteral("-int");
    case SettingValue::Type::Date: return QStringLiteral("-date");
    case SettingValue::Type::Data: return QStringLiteral("-data");
    }
    return {};
}

// Returns a copy, because the list it searches is a temporary that is gone after the loop.
std::optional<KnownKey> knownKey(const QString &key)
{
    for (const KnownKey &k : knownKeys()) {
        if (k.key == key)
            return k;
    }
    return std::nullopt;
}

/// The default in words: its value, or what a missing value means.
QString defaultText(const KnownKey &k)
{
    const QString value = k.fallback ? render(*k.fallback) : QString();
    // The order of the tests matters: without a fallback the value is empty, so the fallback is
    // dereferenced only when there is one. Data falls back to its note because hexadecimal would
    // tell the reader nothing.
    if (value.isEmpty() || k.fallback->type == SettingValue::Type::Data)
        return k.note;
    return value;
}

/// "VALUE (default)", "(default: never)", "VALUE (default: Ctrl+Shift+E)".
QString renderDefault(const KnownKey &k)
{
    // Unlike defaultText, this keeps the value and the note together, so a shortcut prints its
    // bytes followed by the key combination.
    if (!k.fallback)
        return QStringLiteral("(default: %1)").arg(k.note);
    const QString value = render(*k.fallback);
    const QString marker = k.note.isEmpty() ? QStringLiteral("(default)") : QStringLiteral("(default: %1)").arg(k.note);
    return value.isEmpty() ? marker : value + QLatin1Char(' ') + marker;
}

// Case is ignored, so "TRUE" and "Yes" work; other words, "on" and the empty text among them, give
// nothing rather than false.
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
    // In these two forms the clock reading is taken as UTC, with or without the +0000 suffix.
    for (const QString &format : {QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"), QStringLiteral("yyyy-MM-dd HH:mm:ss")}) {
        QDateTime d = QDateTime::fromString(text, format);
        if (d.isValid()) {
            // Relabels the reading without shifting it: 10:00 stays 10:00, now in UTC. Converting
            // with toUTC() here would move it by the machine's own offset.
            d.setTimeSpec(Qt::UTC);
            return d;
        }
    }
    // An ISO text carries its own offset, so 10:00:00+02:00 becomes 08:00 UTC. Without an offset
    // Qt takes it as local time, and the conversion then does shift it.
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso.toUTC();
    return std::nullopt;
}

/// The value of a write, or an error text.
std::variant<SettingValue, QString> parseValue(const QString &flag, const QString &text)
{
    // In the result a bare QString is an error, so even a text value must be wrapped in a
    // SettingValue. Any text is accepted here, the empty one included.
    if (flag == QLatin1String("-string"))
        return SettingValue::string(text);
    if (flag == QLatin1String("-bool") || flag == QLatin1String("-boolean")) {
        if (auto b = parseBool(text))
            return SettingValue::boolean(*b);
        return QStringLiteral("not a boolean: %1 (use true or false)").arg(quoted(text));
    }
    if (flag == QLatin1String("-int") || flag == QLatin1String("-integer")) {
        bool ok = false;
        // Decimal only; a number that does not fit 64 bits clears ok and is refused rather than
        // cut.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return SettingValue::integer(n);
        return QStringLiteral("not an integer: %1").arg(quoted(text));
    }
    if (flag == QLatin1String("-date")) {
        if (auto d = parseDate(text))
            return SettingValue::date(*d);
        return QStringLiteral("not a date: %1 (use YYYY-MM-DD HH:MM:SS +0000 or ISO 8601)").arg(quoted(text));
    }
    if (flag == QLatin1String("-data")) {
        // A plain walk: any length the command line can carry, in one pass.
        const auto isHex = [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        };
        // The check comes first because QByteArray::fromHex skips characters that are not
        // hexadecimal and would store other bytes than were meant. "0aFF" gives two bytes, "abc"
        // is refused for its odd length, and an empty text passes as empty data.
        if (text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), isHex))
            return SettingValue::data(QByteArray::fromHex(text.toLatin1()));
        return QStringLiteral("not hexadecimal data (pairs of 0-9, a-f): %1").arg(quoted(text));
    }
    return QStringLiteral("unknown type flag %1").arg(quoted(flag));
}

} // namespace

int defaultsCommand(Composition &, const QStringList &args)
{
    // Relies on the command table having an entry of this name; find() would otherwise return
    // null.
    const Command &self = *find(QStringLiteral("defaults"));
    SettingsStore &store = SettingsStore::standard();
    // Without arguments this is an empty string, which matches no verb and ends at the usage text.
    const QString verb = args.value(0);

    if (verb == QLatin1String("read") && args.size() <= 2) {
        if (args.size() == 1) {
            // Every key Tavrin reads, stored or not, and whatever else the file holds.
            QStringList keys = store.keys();
            const QList<KnownKey> known = knownKeys();
            for (const KnownKey &k : known) {
                // Keeps a known key that is also stored from being listed twice.
                if (!keys.contains(k.key))
                    keys.append(k.key);
            }
            keys.sort();
            for (const QString &key : keys) {
                const std::optional<KnownKey> k = knownKey(key);
                // The order of the branches separates the cases: a usable value first, then a
                // known key whose entry is present but unusable, then a known key that is unset.
                // Testing for unset earlier would hide an ignored entry. Unknown keys print with
                // whatever type they have, or as unreadable.
                if (auto v = store.value(key); v && (!k || v->type == k->type))
                    out(QStringLiteral("%1 = %2").arg(key, render(*v)));
                else if (k && store.contains(key))
                    out(QStringLiteral("%1 = (not a %2, so ignored) %3").arg(key, SettingValue::typeName(k->type), renderDefault(*k)));
                else if (k)
                    out(QStringLiteral("%1 = %2").arg(key, renderDefault(*k)));
                else
                    out(QStringLiteral("%1 = (unreadable entry)").arg(key));
            }
            return 0;
        }
        if (const auto problem = keyProblem(args.at(1))) {
            err(QStringLiteral("tavrin defaults: %1").arg(*problem));
            return usage(self);
        }
        const auto v = store.value(args.at(1));
        // The message goes to standard error and the exit code is 1 even for a known key with a
        // default, so a script can tell unset from set.
        if (!v) {
            QString text = QStringLiteral("tavrin defaults: the key %1 does not exist").arg(quoted(args.at(1)));
            if (const auto k = knownKey(args.at(1)))
                text += QStringLiteral(" (unset: Tavrin uses its default, %1)").arg(defaultText(*k));
            err(text);
            return exitFailure;
        }
        out(render(*v));
        return 0;
    }

    if (verb == QLatin1String("read-type") && args.size() == 2) {
        // Looks at stored entries alone; the type of a known but unset key is not reported.
        const auto v = store.value(args.at(1));
        if (!v) {
            err(QStringLiteral("tavrin defaults: the key %1 does not exist").arg(quoted(args.at(1))));
            return exitFailure;
        }
        out(QStringLiteral("Type is %1").arg(SettingValue::typeName(v->type)));
        return 0;
    }

    if (verb == QLatin1String("write") && (args.size() == 3 || args.size() == 4)) {
        const QString key = args.at(1);
        // Three arguments mean a string: "write KEY VALUE" is the same as "write KEY -string
        // VALUE".
        const QString flag = args.size() == 4 ? args.at(2) : QStringLiteral("-string");
        static const QStringList flags = {QStringLiteral("-string"), QStringLiteral("-bool"), QStringLiteral("-boolean"),
                                          QStringLiteral("-int"), QStringLiteral("-integer"), QStringLiteral("-date"),
                                          QStringLiteral("-data")};
        // Otherwise "write KEY -bool" would store the text "-bool". To store such a text, name the
        // type: "write KEY -string -bool".
        if (args.size() == 3 && flags.contains(args.at(2)))
            return usage(self); // a type without a value
        if (const auto problem = keyProblem(key)) {
            err(QStringLiteral("tavrin defaults: %1").arg(*problem));
            return usage(self);
        }
        // The value is the last argument in both the short and the long form.
        const auto parsed = parseValue(flag, args.last());
        if (const QString *error = std::get_if<QString>(&parsed)) {
            err(QStringLiteral("tavrin defaults: %1").arg(*error));
            return usage(self);
        }
        // The error case has returned above, so this get cannot throw; the reference stays valid
        // as long as parsed does.
        const SettingValue &value = std::get<SettingValue>(parsed);
        // Leaving out the flag counts as a string, so writing yes to a boolean key without -bool
        // is refused here. Keys outside the table may hold any type.
        if (const auto k = knownKey(key); k && k->type != value.type) {
            // Tavrin would read it as missing: refuse rather than store a value that does nothing.
            err(QStringLiteral("tavrin defaults: %1 is read as a %2; write it with %3")
                    .arg(key, SettingValue::typeName(k->type), flagFor(k->type)));
            return usage(self);
        }
        if (!store.setValue(key, value)) {
            err(QStringLiteral("tavrin defaults: could not write %1").arg(store.filePath()));
            return exitFailure;
        }
        return 0;
    }

    if (verb == QLatin1String("delete") && args.size() == 2) {
        if (const auto problem = keyProblem(args.at(1))) {
            err(QStringLiteral("tavrin defaults: %1").arg(*problem));
            return usage(self);
        }
        // Tests for presence and not for a readable value, so an entry that cannot be read can
        // still be deleted. Asking first also keeps a missing key apart from a failed write in the
        // message.
        if (!store.contains(args.at(1))) {
            err(QStringLiteral("tavrin defaults: the key %1 does not exist").arg(quoted(args.at(1))));
            return exitFailure;
        }
        if (!store.remove(args.at(1))) {
            err(QStringLiteral("tavrin defaults: could not write %1").arg(store.filePath()));
            return exitFailure;
        }
        return 0;
    }

    // Unknown verbs and known ones with a wrong number of arguments end up here.
    return usage(self);
}

} // namespace Cli
