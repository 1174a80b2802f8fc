/*
 * Describes keyboard shortcuts: which actions have one, how it is shown, and how it is stored. A
 * shortcut holds a key code, Carbon modifier bits and the key's label. One table drives the symbol
 * form and both conversions between Carbon bits and event flags, while the desktop form has its
 * own names and order. toJson() and fromJson() are the two ends of the stored form.
 */
#include "shortcut.h"

#include "core/platformtexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cmath>

namespace ShortcutActions {

QString rawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::Translate: return QStringLiteral("translate");
    case ShortcutAction::Screenshot: return QStringLiteral("screenshot");
    }
    return {};
}

// Searches `all` through rawValue(), so the names are spelled in one place only. The match is
// exact, including case.
std::optional<ShortcutAction> fromRawValue(const QString &raw)
{
    for (ShortcutAction a : all) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

QList<ShortcutAction> others(ShortcutAction action)
{
    QList<ShortcutAction> list;
    for (ShortcutAction a : all) {
        if (a != action)
            list << a;
    }
    return list;
}

quint32 hotKeyId(ShortcutAction action)
{
    for (size_t i = 0; i < all.size(); ++i) {
        // The ids follow the position in `all`: the first action gets 2, the second 3. Zero is
        // left to mean an action that is not in the list.
        if (all[i] == action)
            return quint32(i) + 2;
    }
    return 0;
}

QString storageKey(ShortcutAction action)
{
    // Gives "shortcut.translate" for Translate. Renaming a raw value would orphan the shortcut
    // stored under the old one.
    return QStringLiteral("shortcut.") + rawValue(action);
}

Shortcut defaultShortcut(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::Translate: return {14, Shortcut::shift | Shortcut::command, QStringLiteral("E")};
    case ShortcutAction::Screenshot: return {19, Shortcut::shift | Shortcut::command, QStringLiteral("2")};
    }
    return {};
}

} // namespace ShortcutActions

namespace {

// One modifier in its three forms: the bit kept in a Shortcut, the bit in event flags, and the
// symbol. The symbol must end in a zero, as it is read without a length.
struct ModifierInfo {
    qint64 carbon;
    qint64 eventFlag;
    const char16_t *symbol;
};

// Display order of the symbol form.
constexpr std::array<ModifierInfo, 4> modifierTable = {{
    {Shortcut::control, 0x40000, u"⌃"},
    {Shortcut::option, 0x80000, u"⌥"},
    {Shortcut::shift, 0x20000, u"⇧"},
    {Shortcut::command, 0x100000, u"⌘"},
}};

// The names a Linux desktop gives the special keys.
const QMap<qint64, QString> &desktopKeyNames()
{
    static const QMap<qint64, QString> names = {
        {49, QStringLiteral("Space")},     {36, QStringLiteral("Return")},  {48, QStringLiteral("Tab")},
        {51, QStringLiteral("Backspace")}, {117, QStringLiteral("Delete")}, {123, QStringLiteral("Left")},
        {124, QStringLiteral("Right")},    {126, QStringLiteral("Up")},     {125, QStringLiteral("Down")},
        {115, QStringLiteral("Home")},     {119, QStringLiteral("End")},    {116, QStringLiteral("Page Up")},
        {121, QStringLiteral("Page Down")},
    };
    return names;
}

std::optional<qint64> integerMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue v = object.value(name);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Integers only; 2^63 itself does not fit.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

} // namespace

QString Shortcut::display() const
{
    QString text;
    // Table order decides the symbol order, whatever order the bits were combined in: shift and
    // command with "E" give "⇧⌘E".
    for (const ModifierInfo &m : modifierTable) {
        if (modifiers & m.carbon)
            text += QString::fromUtf16(m.symbol);
    }
    return text + key;
}

QString Shortcut::desktopDisplay() const
{
    QStringList parts;
    // Command is written as Ctrl and control as Super, the same pairing as KeyCodes::xModifiers().
    // The default Translate shortcut reads "Ctrl+Shift+E".
    if (modifiers & command)
        parts << QStringLiteral("Ctrl");
    if (modifiers & option)
        parts << QStringLiteral("Alt");
    if (modifiers & shift)
        parts << QStringLiteral("Shift");
    if (modifiers & control)
        parts << QStringLiteral("Super");
    // The key code decides first, so code 51 reads "Backspace" although its label is "⌫". Codes
    // without an entry, such as letters and function keys, show the stored label.
    parts << desktopKeyNames().value(keyCode, key);
    return parts.join(QLatin1Char('+'));
}

QString Shortcut::text() const
{
    return PlatformTexts::writesShortcutSymbols() ? display() : desktopDisplay();
}

qint64 Shortcut::eventFlags() const
{
    qint64 flags = 0;
    // Shift and command, for example, become 0x20000 | 0x100000 = 0x120000.
    for (const ModifierInfo &m : modifierTable) {
        if (modifiers & m.carbon)
            flags |= m.eventFlag;
    }
    return flags;
}

qint64 Shortcut::modifiersFromEventFlags(qint64 flags)
{
    qint64 carbon = 0;
    // Flags without a row in the table are dropped, so other state in the event does not end up in
    // the shortcut.
    for (const ModifierInfo &m : modifierTable) {
        if (flags & m.eventFlag)
            carbon |= m.carbon;
    }
    return carbon;
}

QByteArray Shortcut::toJson() const
{
    // QJsonObject sorts its members; the stored form keeps keyCode, modifiers, key.
    QByteArray keyText = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    // Wrapping the label in an array lets Qt do the quoting and escaping. Cutting the brackets off
    // ["E"] leaves "E" with its quotes, ready to be put into the object.
    keyText = keyText.mid(1, keyText.size() - 2);
    return QByteArray("{\"keyCode\":") + QByteArray::number(keyCode) + ",\"modifiers\":" + QByteArray::number(modifiers)
        + ",\"key\":" + keyText + '}';
}

std::optional<Shortcut> Shortcut::fromJson(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const auto code = integerMember(object, QStringLiteral("keyCode"));
    const auto mods = integerMember(object, QStringLiteral("modifiers"));
    const QJsonValue key = object.value(QStringLiteral("key"));
    // All three members must be there with the right type; one bad member rejects the whole
    // shortcut, and the caller falls back to the default. Additional members are ignored and the
    // order does not matter.
    if (!code || !mods || !key.isString())
        return std::nullopt;
    return Shortcut{*code, *mods, key.toString()};
}

const QMap<qint64, QString> &Shortcut::specialKeys()
{
    // Labels by key code for keys whose typed characters are blank or not printable. Built on
    // first use and shared afterwards.
    static const QMap<qint64, QString> keys = {
        {49, QStringLiteral("Space")}, {36, QStringLiteral("↩")},  {48, QStringLiteral("⇥")},  {51, QStringLiteral("⌫")},
        {117, QStringLiteral("⌦")},    {123, QStringLiteral("←")}, {124, QStringLiteral("→")}, {126, QStringLiteral("↑")},
        {125, QStringLiteral("↓")},    {115, QStringLiteral("↖")}, {119, QStringLiteral("↘")}, {116, QStringLiteral("⇞")},
        {121, QStringLiteral("⇟")},    {122, QStringLiteral("F1")}, {120, QStringLiteral("F2")}, {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},   {96, QStringLiteral("F5")},  {97, QStringLiteral("F6")},  {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},   {101, QStringLiteral("F9")}, {109, QStringLiteral("F10")}, {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
    };
    return keys;
}

QString Shortcut::name(qint64 keyCode, const QString &characters)
{
    // The table goes first because such keys may still deliver characters: code 49 gives "Space"
    // and not a blank. Other keys show their characters in upper case, "e" as "E", or "?" when
    // there are none.
    const auto it = specialKeys().constFind(keyCode);
    if (it != specialKeys().constEnd())
        return *it;
    if (characters.isEmpty())
        return QStringLiteral("?");
    return characters.toUpper();
}
