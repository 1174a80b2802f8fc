/*
 * Binds the application's actions to keys under GNOME by running a settings command and exchanging
 * GVariant text with it. `read`, `add` and `remove` work only through a `Store`;
 * `GsettingsCommand` is the one that starts processes, formatting values on the way out and
 * parsing answers with `Cursor`. An entry must be complete while the list names its path, so `add`
 * writes entries before the list and `remove` shortens the list before resetting entries. Calls
 * block the calling thread, and the first error ends an operation, leaving earlier writes in
 * place.
 */
#include "gnomekeybindings.h"

#include "desktopshortcuts.h"

#include <QProcess>

namespace GnomeKeys {

namespace {

// Applies to each wait separately: `run` can wait once for the start, once for the answer and once
// more after a kill, so a single call may block for longer than this.
constexpr int commandTimeoutMs = 5000;

QString schema(const char16_t *name) { return QString::fromUtf16(name); }

// A relocatable schema has no fixed path, so gsettings expects it as "schema:path".
QString entrySchemaAt(const QString &path) { return schema(entrySchema) + u':' + path; }

/// Reads GVariant text: white space between values is skipped, escapes in strings undone.
class Cursor
{
public:
    explicit Cursor(const QString &text) : m_text(text) {}

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }
    // Skips trailing white space first, so an answer followed only by a line break still counts as
    // fully read.
    bool atEnd() { skipSpace(); return m_pos >= m_text.size(); }
    // Moves past `word` only on a match; after a failure the caller can try another token at the
    // same place.
    bool take(QStringView word)
    {
        skipSpace();
        if (!QStringView(m_text).mid(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }

    // Reads one quoted string and leaves the position just after its closing quote. Absent when no
    // quote starts here, the closing quote is missing or an escape is malformed.
    std::optional<QString> string()
    {
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const QChar quote = m_text.at(m_pos);
        if (quote != u'\'' && quote != u'"')
            return std::nullopt;
        QString out;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            const QChar c = m_text.at(m_pos);
            // Only the quote that opened the string closes it, so "it's" in double quotes yields
            // it's.
            if (c == quote) {
                ++m_pos;
                return out;
            }
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (++m_pos >= m_text.size())
                return std::nullopt;
            const QChar e = m_text.at(m_pos);
            switch (e.unicode()) {
            case 'n': out += u'\n'; break;
            case 't': out += u'\t'; break;
            case 'r': out += u'\r'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'v': out += u'\v'; break;
            case 'a': out += u'\a'; break;
            case 'u':
            case 'U': {
                const int digits = e == u'u' ? 4 : 8;
                // `m_pos` is on the u or U, so the digits start one further on. Near the end of
                // the text `mid` returns fewer, which the size check catches.
                const QString hex = m_text.mid(m_pos + 1, digits);
                const bool allHex = hex.size() == digits && std::all_of(hex.begin(), hex.end(), [](QChar h) {
                    return (h >= u'0' && h <= u'9') || (h.toLower() >= u'a' && h.toLower() <= u'f');
                });
                // 0x110000 is one past the last Unicode code point, so bad digits and numbers that
                // are too large are refused by the same test below.
                const uint code = allHex ? hex.toUInt(nullptr, 16) : 0x110000;
                if (code > 0x10ffff)
                    return std::nullopt;
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                // Stops on the last digit, not after it, because the loop's own increment takes
                // the final step.
                m_pos += digits;
                break;
            }
            default:
                // \\, \', \" and any other character stand for themselves.
                out += e;
            }
        }
        return std::nullopt;
    }

private:
    // A reference, not a copy: the text has to outlive the cursor, as the parse functions'
    // parameters do.
    const QString &m_text;
    qsizetype m_pos = 0;
};

QString firstLine(const QByteArray &bytes)
{
    // Trimming comes first, so blank lines ahead of the message do not produce an empty result.
    return QString::fromUtf8(bytes).trimmed().section(u'\n', 0, 0);
}

} // namespace

// `read`, `add` and `remove` recognise our entries by comparing this exact text. Changing the
// prefix or an action's raw value would leave bindings already listed under the old path
// unrecognised.
QString entryPath(ShortcutAction action)
{
    return QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tavrin-")
        + ShortcutActions::rawValue(action) + u'/';
}

std::optional<QString> parseString(const QString &text)
{
    Cursor c(text);
    auto s = c.string();
    // Anything after the string makes the whole answer invalid: 'a' 'b' is refused, not cut to a.
    if (!s || !c.atEnd())
        return std::nullopt;
    return s;
}

std::optional<QStringList> parseStringArray(const QString &text)
{
    Cursor c(text);
    // The type prefix is optional, so the result is ignored. GVariant prints it for an empty
    // array, whose element type cannot be inferred from its contents.
    c.take(u"@as");
    if (!c.take(u"["))
        return std::nullopt;
    QStringList values;
    if (!c.take(u"]")) {
        for (;;) {
            auto s = c.string();
            if (!s)
                return std::nullopt;
            values << *s;
            if (c.take(u"]"))
                break;
            // A comma must be followed by another string: ['a', 'b'] gives two values, while
            // ['a',] fails at the bracket.
            if (!c.take(u","))
                return std::nullopt;
        }
    }
    if (!c.atEnd())
        return std::nullopt;
    return values;
}

QString formatString(const QString &value)
{
    QString out = QStringLiteral("'");
    for (QChar c : value) {
        if (c == u'\\' || c == u'\'')
            out += u'\\';
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'\'';
}

QString formatStringArray(const QStringList &values)
{
    if (values.isEmpty())
        return QStringLiteral("@as []");
    QStringList parts;
    for (const QString &v : values)
        parts << formatString(v);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// The gsettings command

GsettingsCommand::GsettingsCommand(QString program) : m_program(std::move(program)) {}

Read<QString> GsettingsCommand::run(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(commandTimeoutMs))
        return {std::nullopt, QStringLiteral("%1: %2").arg(m_program, process.errorString())};
    // Closes the child's standard input, so a program that reads from it sees the end instead of
    // waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(commandTimeoutMs)) {
        process.kill();
        // Gives the killed process time to end before `process` is destroyed on return.
        process.waitForFinished(commandTimeoutMs);
        return {std::nullopt, QStringLiteral("%1 did not answer").arg(m_program)};
    }
    // A crash counts as failure too, since the exit code means nothing then.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString why = firstLine(process.readAllStandardError());
        return {std::nullopt, why.isEmpty() ? QStringLiteral("%1 failed (%2)").arg(m_program).arg(process.exitCode()) : why};
    }
    return {QString::fromUtf8(process.readAllStandardOutput()).trimmed(), {}};
}

Read<QStringList> GsettingsCommand::paths()
{
    const Read<QString> out = run({QStringLiteral("get"), schema(mediaKeysSchema), schema(listKey)});
    if (!out.value)
        return {std::nullopt, out.error};
    auto list = parseStringArray(*out.value);
    // The quoted answer is cut to 200 characters to keep the error message short.
    if (!list)
        return {std::nullopt, QStringLiteral("unexpected answer from %1: %2").arg(m_program, out.value->left(200))};
    return {std::move(list), {}};
}

QString GsettingsCommand::setPaths(const QStringList &paths)
{
    return run({QStringLiteral("set"), schema(mediaKeysSchema), schema(listKey), formatStringArray(paths)}).error;
}

Read<Entry> GsettingsCommand::entry(const QString &path)
{
    Entry e;
    // Pairs each key with the member that receives it. Every key costs one process, and a failure
    // on one discards the fields already read.
    for (auto [key, field] : {std::pair{QStringLiteral("name"), &Entry::name}, std::pair{QStringLiteral("command"), &Entry::command},
                              std::pair{QStringLiteral("binding"), &Entry::binding}}) {
        const Read<QString> out = run({QStringLiteral("get"), entrySchemaAt(path), key});
        if (!out.value)
            return {std::nullopt, out.error};
        auto value = parseString(*out.value);
        if (!value)
            return {std::nullopt, QStringLiteral("unexpected answer from %1: %2").arg(m_program, out.value->left(200))};
        e.*field = *value;
    }
    return {e, {}};
}

QString GsettingsCommand::setEntry(const QString &path, const Entry &entry)
{
    for (auto [key, value] : {std::pair{QStringLiteral("name"), entry.name}, std::pair{QStringLiteral("command"), entry.command},
                              std::pair{QStringLiteral("binding"), entry.binding}}) {
        // The value goes out as quoted GVariant text, so quotes and backslashes in a name or
        // command arrive unchanged.
        const QString error = run({QStringLiteral("set"), entrySchemaAt(path), key, formatString(value)}).error;
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString GsettingsCommand::resetEntry(const QString &path)
{
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("command"), QStringLiteral("binding")}) {
        const QString error = run({QStringLiteral("reset"), entrySchemaAt(path), key}).error;
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Our entries

State read(Store &store)
{
    State state;
    const Read<QStringList> paths = store.paths();
    if (!paths.value) {
        state.error = paths.error;
        return state;
    }
    for (ShortcutAction action : ShortcutActions::all) {
        const QString path = entryPath(action);
        if (!paths.value->contains(path))
            continue;
        const Read<Entry> entry = store.entry(path);
        if (!entry.value) {
            state.error = entry.error;
            return state;
        }
        state.bound.insert(action, entry.value->binding);
    }
    return state;
}

QString add(Store &store, const QMap<ShortcutAction, Shortcut> &shortcuts, const QMap<ShortcutAction, QString> &names)
{
    // Nothing is written unless the list could be read: a list we cannot read would be
    // overwritten by ours.
    if (const Read<QStringList> before = store.paths(); !before.value)
        return before.error;
    for (ShortcutAction action : ShortcutActions::all) {
        const Shortcut s = shortcuts.value(action, ShortcutActions::defaultShortcut(action));
        // Worked out per action just before its write, so an unusable key on a later action stops
        // the run after earlier entries were written, with the list still untouched.
        const QString accelerator = DesktopShortcuts::gnomeAccelerator(s);
        if (accelerator.isEmpty())
            return QStringLiteral("no GNOME name for the key %1").arg(s.key);
        // The entry before its path: the list never names an entry without a command.
        const QString error = store.setEntry(entryPath(action), {names.value(action), DesktopShortcuts::command(action), accelerator});
        if (!error.isEmpty())
            return error;
    }
    // Read again just before writing, so a binding added meanwhile is kept too.
    const Read<QStringList> paths = store.paths();
    if (!paths.value)
        return paths.error;
    QStringList list = *paths.value;
    for (ShortcutAction action : ShortcutActions::all) {
        // Listed paths keep their position and are not added twice, so repeating `add` with new
        // shortcuts updates the entries alone.
        if (!list.contains(entryPath(action)))
            list << entryPath(action);
    }
    // Skips the write when both paths were already listed.
    return list == *paths.value ? QString() : store.setPaths(list);
}

QString remove(Store &store)
{
    const Read<QStringList> paths = store.paths();
    if (!paths.value)
        return paths.error;
    QStringList list = *paths.value;
    for (ShortcutAction action : ShortcutActions::all)
        list.removeAll(entryPath(action));
    if (list != *paths.value) {
        if (const QString error = store.setPaths(list); !error.isEmpty())
            return error;
    }
    // Runs even when no path was listed, which also clears entries left by an `add` that failed
    // before it reached the list.
    for (ShortcutAction action : ShortcutActions::all) {
        if (const QString error = store.resetEntry(entryPath(action)); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace GnomeKeys
