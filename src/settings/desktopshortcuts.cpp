/*
 * Picks how the session's desktop is to be given the app's shortcuts, and writes key combinations
 * in the notation of GNOME, sway or Hyprland. plan() chooses a route from the environment and, for
 * routes other than KDE's and GNOME's, fills in one line per action through a format function. The
 * key writers behind those lines take the key from keysymName() and the modifiers from one shared
 * table. displayGnomeAccelerator() goes the other way, from accelerator text to a readable form,
 * with the same table fixing the order. Nothing is kept between calls but constant tables and
 * patterns.
 */
#include "desktopshortcuts.h"

#include "keycodes.h"

#include <QHash>
#include <QRegularExpression>

namespace DesktopShortcuts {

namespace {

// Names of the keysyms in KeyCodes' table that are not their own character.
const QHash<quint32, QString> &keysymNames()
{
    static const QHash<quint32, QString> names = {
        {' ', QStringLiteral("space")},          {'=', QStringLiteral("equal")},
        {'-', QStringLiteral("minus")},          {']', QStringLiteral("bracketright")},
        {'[', QStringLiteral("bracketleft")},    {'\'', QStringLiteral("apostrophe")},
        {';', QStringLiteral("semicolon")},      {'\\', QStringLiteral("backslash")},
        {',', QStringLiteral("comma")},          {'/', QStringLiteral("slash")},
        {'.', QStringLiteral("period")},         {'`', QStringLiteral("grave")},
        {0xff0d, QStringLiteral("Return")},      {0xff09, QStringLiteral("Tab")},
        {0xff08, QStringLiteral("BackSpace")},   {0xff1b, QStringLiteral("Escape")},
        {0xffff, QStringLiteral("Delete")},      {0xff6a, QStringLiteral("Help")},
        {0xff50, QStringLiteral("Home")},        {0xff57, QStringLiteral("End")},
        {0xff55, QStringLiteral("Page_Up")},     {0xff56, QStringLiteral("Page_Down")},
        {0xff51, QStringLiteral("Left")},        {0xff52, QStringLiteral("Up")},
        {0xff53, QStringLiteral("Right")},       {0xff54, QStringLiteral("Down")},
        {0xffae, QStringLiteral("KP_Decimal")},  {0xffaa, QStringLiteral("KP_Multiply")},
        {0xffab, QStringLiteral("KP_Add")},      {0xffaf, QStringLiteral("KP_Divide")},
        {0xff8d, QStringLiteral("KP_Enter")},    {0xffad, QStringLiteral("KP_Subtract")},
        {0xffbd, QStringLiteral("KP_Equal")},    {0xff7f, QStringLiteral("Num_Lock")},
    };
    return names;
}

// Names a keysym by range first, then by table: 0xffbe gives F1 and 0xffd1, 19 further on, gives
// F20; 0xffb5 gives KP_5. A keysym found in neither comes back as an empty string, which the key
// writers take to mean that the shortcut cannot be written.
QString effectiveKeysymName(quint32 sym)
{
    if ((sym >= 'a' && sym <= 'z') || (sym >= '0' && sym <= '9'))
        return QString(QChar(char16_t(sym)));
    if (sym >= 0xffbe && sym <= 0xffd1)
        return QStringLiteral("F%1").arg(sym - 0xffbe + 1);
    if (sym >= 0xffb0 && sym <= 0xffb9)
        return QStringLiteral("KP_%1").arg(sym - 0xffb0);
    return keysymNames().value(sym);
}

// One modifier: its bit in Shortcut's modifiers and its spelling in each notation.
struct Modifier {
    qint64 bit;
    const char *gnome;
    const char *sway;
    const char *hyprland;
    const char *display;
};

// The order a Linux desktop writes them in: Ctrl, Alt, Shift, Super (⌘ is Ctrl, ⌃ is Super).
constexpr Modifier modifiers[] = {
    {Shortcut::command, "<Control>", "Ctrl", "CTRL", "Ctrl"},
    {Shortcut::option, "<Alt>", "Alt", "ALT", "Alt"},
    {Shortcut::shift, "<Shift>", "Shift", "SHIFT", "Shift"},
    {Shortcut::control, "<Super>", "Mod4", "SUPER", "Super"},
};

// `field` picks the column of the table to read. Names come in table order: command and shift with
// &Modifier::sway give "Ctrl", "Shift".
QStringList modifierNames(const Shortcut &s, const char *Modifier::*field)
{
    QStringList names;
    for (const Modifier &m : modifiers) {
        if (s.modifiers & m.bit)
            names << QLatin1String(m.*field);
    }
    return names;
}

// An action missing from the map is written with its default shortcut. The formatters share one
// signature so that plan() can pass any of them here, which is why commandLine takes a shortcut it
// ignores.
QString withDefault(const QMap<ShortcutAction, Shortcut> &shortcuts, ShortcutAction action,
                    QString (*format)(const Shortcut &, ShortcutAction))
{
    return format(shortcuts.value(action, ShortcutActions::defaultShortcut(action)), action);
}

QString swayLine(const Shortcut &s, ShortcutAction action)
{
    return QStringLiteral("bindsym %1 exec %2").arg(swayKeys(s), command(action));
}

QString hyprlandLine(const Shortcut &s, ShortcutAction action)
{
    return QStringLiteral("bind = %1, exec, %2").arg(hyprlandKeys(s), command(action));
}

QString commandLine(const Shortcut &, ShortcutAction action) { return command(action); }

} // namespace

Environment Environment::fromProcess()
{
    // The values are positional and must keep the order of Environment's members. For the three
    // flags, a variable that is set but empty counts as absent.
    return {qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
            !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), !qEnvironmentVariableIsEmpty("SWAYSOCK"),
            !qEnvironmentVariableIsEmpty("HYPRLAND_INSTANCE_SIGNATURE")};
}

bool isWayland(const Environment &env)
{
    // Either sign is enough, so a missing or different session type does not hide a set
    // WAYLAND_DISPLAY.
    return env.waylandDisplay || env.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

Plan plan(const Environment &env, const QMap<ShortcutAction, Shortcut> &shortcuts)
{
    Plan p;
    if (!isWayland(env))
        return p;
    // The variable holds a colon-separated list: "ubuntu:GNOME" gives two entries, and the second
    // selects the GNOME branch.
    const QStringList desktops = env.currentDesktop.split(u':', Qt::SkipEmptyParts);
    const auto has = [&](const char *name) { return desktops.contains(QLatin1String(name), Qt::CaseInsensitive); };
    const auto linesOf = [&](QString (*format)(const Shortcut &, ShortcutAction)) {
        QList<ConfigLine> lines;
        for (ShortcutAction a : ShortcutActions::all)
            lines << ConfigLine{a, withDefault(shortcuts, a, format)};
        return lines;
    };
    // The first match wins, so KDE or GNOME in the list beats a sway or Hyprland variable. The
    // sway variable counts only when the list does not name Hyprland; with both variables set and
    // none of the four names present, sway is chosen.
    if (has("KDE")) {
        p.route = Route::DesktopService;
        p.desktop = QStringLiteral("KDE Plasma");
    } else if (has("GNOME")) {
        p.route = Route::GnomeKeyBindings;
        p.desktop = QStringLiteral("GNOME");
    } else if (has("sway") || (!has("Hyprland") && env.swaySocket)) {
        p.route = Route::CompositorConfig;
        p.desktop = QStringLiteral("sway");
        p.configFile = QStringLiteral("~/.config/sway/config");
        p.lines = linesOf(swayLine);
    } else if (has("Hyprland") || env.hyprlandInstance) {
        p.route = Route::CompositorConfig;
        p.desktop = QStringLiteral("Hyprland");
        p.configFile = QStringLiteral("~/.config/hypr/hyprland.conf");
        p.lines = linesOf(hyprlandLine);
    } else {
        p.route = Route::OtherWayland;
        // Empty when the list names no desktop.
        p.desktop = desktops.value(0);
        // With no known binding syntax to write, each line is the bare command.
        p.lines = linesOf(commandLine);
    }
    return p;
}

QString command(ShortcutAction action)
{
    return QStringLiteral("tavrin app ") + ShortcutActions::rawValue(action);
}

QString keysymName(const Shortcut &shortcut)
{
    const auto sym = KeyCodes::keysym(shortcut.keyCode);
    return sym ? effectiveKeysymName(*sym) : QString();
}

QString gnomeAccelerator(const Shortcut &shortcut)
{
    const QString key = keysymName(shortcut);
    if (key.isEmpty())
        return {};
    // Joined without separators, as each modifier carries its own brackets: "<Control><Shift>t".
    return modifierNames(shortcut, &Modifier::gnome).join(QString()) + key;
}

QString swayKeys(const Shortcut &shortcut)
{
    const QString key = keysymName(shortcut);
    if (key.isEmpty())
        return {};
    return (modifierNames(shortcut, &Modifier::sway) << key).join(u'+');
}

QString hyprlandKeys(const Shortcut &shortcut)
{
    QString key = keysymName(shortcut);
    if (key.isEmpty())
        return {};
    // Only single characters are raised; a longer name such as "Return" keeps its case.
    if (key.size() == 1)
        key = key.toUpper();
    // The comma separates two fields and stays even without modifiers: "CTRL SHIFT, T", but ", T"
    // for the key alone.
    return modifierNames(shortcut, &Modifier::hyprland).join(u' ') + QStringLiteral(", ") + key;
}

// Empty text gives empty text, text that cannot be read gives nullopt, and the rest a readable
// form: "<Shift><Control>Page_Up" becomes "Ctrl+Shift+Page Up".
std::optional<QString> displayGnomeAccelerator(const QString &accelerator)
{
    if (accelerator.isEmpty())
        return QString();
    // GTK's names for the modifiers, case-insensitive; Primary is Control off macOS.
    static const QList<std::pair<QString, qint64>> names = {
        {QStringLiteral("control"), Shortcut::command}, {QStringLiteral("ctrl"), Shortcut::command},
        {QStringLiteral("primary"), Shortcut::command}, {QStringLiteral("ctl"), Shortcut::command},
        {QStringLiteral("alt"), Shortcut::option},      {QStringLiteral("mod1"), Shortcut::option},
        {QStringLiteral("shift"), Shortcut::shift},     {QStringLiteral("shft"), Shortcut::shift},
        {QStringLiteral("super"), Shortcut::control},   {QStringLiteral("mod4"), Shortcut::control},
        {QStringLiteral("meta"), Shortcut::control},
    };
    // Group 1 takes the whole run of modifiers and group 2 the key. A repeated group would keep
    // only its last match, so `modifier` walks the run afterwards.
    static const QRegularExpression form(QStringLiteral("^((?:<[A-Za-z0-9]+>)*)([A-Za-z0-9_]+)$"));
    static const QRegularExpression modifier(QStringLiteral("<([A-Za-z0-9]+)>"));
    const QRegularExpressionMatch m = form.match(accelerator);
    if (!m.hasMatch())
        return std::nullopt;
    qint64 bits = 0;
    for (auto it = modifier.globalMatch(m.captured(1)); it.hasNext();) {
        const QString name = it.next().captured(1).toLower();
        const auto found = std::find_if(names.begin(), names.end(), [&](const auto &n) { return n.first == name; });
        // One unknown modifier rejects the whole text, so that no combination is shown with a part
        // left out.
        if (found == names.end())
            return std::nullopt;
        // Collecting bits merges synonyms and repeats: "<Ctrl><Primary>t" shows a single Ctrl.
        bits |= found->second;
    }
    QString key = m.captured(2);
    if (key.size() == 1)
        key = key.toUpper();
    else
        key.replace(u'_', u' ');
    QStringList parts;
    for (const Modifier &mod : modifiers) {
        if (bits & mod.bit)
            parts << QLatin1String(mod.display);
    }
    parts << key;
    return parts.join(u'+');
}

} // namespace DesktopShortcuts
