/*
 * Checks the code that keeps two custom key bindings in GNOME's settings without disturbing the
 * bindings of others. It starts with the GVariant text that gsettings reads and prints, then runs
 * add, remove and read on an in-memory FakeStore that can be told to fail. Last, the same three
 * functions work through the real gsettings command, with PrivateBackend pointing the environment
 * at temporary settings. In both settings a binding consists of a path in one list and an entry
 * stored under that path, and the tests check the two separately because a write may fail between
 * them.
 */
#include "settings/gnomekeybindings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace GnomeKeys;

namespace {

// The path of a binding that is not ours. The tests put it in the list to see that add and remove
// leave it alone.
const QString custom0 = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
const QString translatePath = entryPath(ShortcutAction::Translate);
const QString screenshotPath = entryPath(ShortcutAction::Screenshot);
const QMap<ShortcutAction, QString> names = {{ShortcutAction::Translate, QStringLiteral("Tavrin: Translate")},
                                             {ShortcutAction::Screenshot, QStringLiteral("Tavrin: Screenshot translate")}};
// The control bit is written as Super for GNOME, so this becomes "<Super>F5".
const Shortcut superF5{0x60, Shortcut::control, QStringLiteral("F5")};

/// Keeps what it is given; the list can be made unreadable or unwritable.
class FakeStore final : public Store
{
public:
    // The list and the entries are independent, as in GNOME: an entry may exist without being
    // listed, and a listed path may have no entry.
    QStringList list;
    QMap<QString, Entry> entries;
    bool listReadable = true;
    bool entriesWritable = true;
    // Counts successful changes to the list or to entries, resets included. A refused setEntry is
    // not counted.
    int writes = 0;

    Read<QStringList> paths() override
    {
        // No value together with an error text, so that an unreadable list cannot be taken for an
        // empty one.
        if (!listReadable)
            return {std::nullopt, QStringLiteral("unreadable")};
        return {list, {}};
    }
    QString setPaths(const QStringList &paths) override
    {
        ++writes;
        list = paths;
        return {};
    }
    // An unknown path gives an empty Entry and no error, because QMap::value falls back to a
    // default-constructed value.
    Read<Entry> entry(const QString &path) override { return {entries.value(path), {}}; }
    QString setEntry(const QString &path, const Entry &entry) override
    {
        // Refuses before anything is counted or stored, so a failed write leaves no trace.
        if (!entriesWritable)
            return QStringLiteral("read-only");
        ++writes;
        entries.insert(path, entry);
        return {};
    }
    QString resetEntry(const QString &path) override
    {
        ++writes;
        entries.remove(path);
        return {};
    }
};

// Runs the command to its end and returns what it printed, trimmed. A failure comes back as text
// too, so that a QCOMPARE shows the reason. A successful "set" prints nothing, which is why those
// calls are compared with an empty string.
QString gsettings(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), arguments);
    // A program that cannot start, or needs more than ten seconds, fails the first test; the exit
    // code is looked at only after a finished run.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The entry schema has no fixed path of its own, so gsettings needs it written as schema:path.
QString entrySchemaAt(const QString &path) { return QString::fromUtf16(entrySchema) + u':' + path; }

/// Points every gsettings process started from here at a backend of its own: a key file,
/// or dconf behind a session bus of its own (the backend a GNOME session uses).
class PrivateBackend
{
public:
    explicit PrivateBackend(bool dconf)
    {
        // Must come before the first qputenv, or the destructor would restore the test's values
        // instead of the user's.
        remember({"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND", "DBUS_SESSION_BUS_ADDRESS"});
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        // The XDG rules ask for a runtime directory that only its owner can enter, read and write.
        QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (m_dir.path() + QStringLiteral("/runtime")).toUtf8());
        qputenv("GSETTINGS_BACKEND", dconf ? "dconf" : "keyfile");
        // The key file backend needs no bus, so m_ready keeps its initial true.
        if (!dconf)
            return;
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon as the direct child, so that terminate() reaches it;
        // --print-address=1 sends the address to standard output, where it is read below.
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.start();
        // The address is its first line; dconf-service is started on the bus by activation.
        while (m_bus.waitForReadyRead(10000) && !m_bus.canReadLine()) {
        }
        // If the daemon did not start or printed nothing in time, this is empty. The bus address
        // is then left alone and ready() reports false, which ends the test before it touches any
        // settings.
        const QByteArray address = m_bus.readLine().trimmed();
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        m_ready = !address.isEmpty();
    }
    // Stops the bus before the members are destroyed, so the daemon is no longer running when the
    // temporary directory goes, and then puts the environment back.
    ~PrivateBackend()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(10000);
        }
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            // A variable that was unset before is unset again, since being set to an empty value
            // is a different state.
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    bool ready() const { return m_ready; }

private:
    void remember(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    // Declared before m_bus and so destroyed after it: the directory outlasts the process that
    // uses it.
    QTemporaryDir m_dir;
    QProcess m_bus;
    bool m_ready = true;
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

class TestGnomeKeyBindings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gvariantStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("value");
        QTest::newRow("single quotes") << "'<Control><Shift>e'" << std::optional(QStringLiteral("<Control><Shift>e"));
        QTest::newRow("double quotes with a quote") << "\"it's\"" << std::optional(QStringLiteral("it's"));
        QTest::newRow("escapes") << "'a\\'b\\\\c\\n\\u00e9'" << std::optional(QStringLiteral("a'b\\c\né"));
        QTest::newRow("empty") << "''" << std::optional(QString());
        QTest::newRow("unclosed") << "'abc" << std::optional<QString>();
        // The whole text must be one string; anything after the closing quote makes it invalid.
        QTest::newRow("trailing text") << "'a' 'b'" << std::optional<QString>();
        QTest::newRow("bare word") << "abc" << std::optional<QString>();
        QTest::newRow("signed unicode escape") << "'\\u+0e9'" << std::optional<QString>();
        QTest::newRow("short unicode escape") << "'\\u00'" << std::optional<QString>();
    }

    void gvariantStrings()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, value);
        QCOMPARE(parseString(text), value);
        // Only the round trip is checked, not the formatted text, so formatString may choose its
        // quotes and escapes freely.
        if (value)
            QCOMPARE(parseString(formatString(*value)), value);
    }

    void gvariantArrays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QStringList>>("value");
        // GVariant prints an empty array with its type, because "[]" alone does not say what it
        // would hold. Both spellings are accepted.
        QTest::newRow("typed empty") << "@as []" << std::optional(QStringList());
        QTest::newRow("empty") << "[]" << std::optional(QStringList());
        // The second path contains an apostrophe and is therefore in double quotes; both kinds may
        // occur in one array.
        QTest::newRow("two") << "['/a/', \"/b'/\"]" << std::optional(QStringList{QStringLiteral("/a/"), QStringLiteral("/b'/")});
        QTest::newRow("one") << "['/org/x/custom0/']" << std::optional(QStringList{QStringLiteral("/org/x/custom0/")});
        QTest::newRow("missing comma") << "['/a/' '/b/']" << std::optional<QStringList>();
        QTest::newRow("trailing comma") << "['/a/',]" << std::optional<QStringList>();
        QTest::newRow("unclosed") << "['/a/'" << std::optional<QStringList>();
        QTest::newRow("not strings") << "[1, 2]" << std::optional<QStringList>();
        // Text that is no array must give no value and not an empty list: add would otherwise
        // write back a list holding only its own paths, and the user's bindings would be lost.
        QTest::newRow("an error message") << "No such schema" << std::optional<QStringList>();
    }

    void gvariantArrays()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QStringList>, value);
        QCOMPARE(parseStringArray(text), value);
        if (value)
            QCOMPARE(parseStringArray(formatStringArray(*value)), value);
    }

    void addAppendsAndKeepsOtherBindings()
    {
        FakeStore store;
        store.list = {custom0};
        store.entries.insert(custom0, {QStringLiteral("Terminal"), QStringLiteral("gnome-terminal"), QStringLiteral("<Super>t")});
        QCOMPARE(add(store, {{ShortcutAction::Translate, superF5}}, names), QString());
        // Our paths go after what is already there, and Screenshot is added with its default
        // although only Translate was passed.
        QCOMPARE(store.list, (QStringList{custom0, translatePath, screenshotPath}));
        QCOMPARE(store.entries.value(custom0).command, QStringLiteral("gnome-terminal"));
        QCOMPARE(store.entries.value(translatePath),
                 (Entry{names[ShortcutAction::Translate], QStringLiteral("tavrin app translate"), QStringLiteral("<Super>F5")}));
        QCOMPARE(store.entries.value(screenshotPath).binding, QStringLiteral("<Control><Shift>2"));

        // Again: the entries are rewritten, the list is left as it is.
        store.list = {translatePath, custom0, screenshotPath};
        // The empty map means defaults for both actions, so Translate goes from <Super>F5 back to
        // <Control><Shift>e.
        QCOMPARE(add(store, {}, names), QString());
        QCOMPARE(store.list, (QStringList{translatePath, custom0, screenshotPath}));
        QCOMPARE(store.entries.value(translatePath).binding, QStringLiteral("<Control><Shift>e"));
    }

    void failuresWriteNothingThatLosesBindings()
    {
        FakeStore unreadable;
        unreadable.listReadable = false;
        QCOMPARE(add(unreadable, {}, names), QStringLiteral("unreadable"));
        QCOMPARE(remove(unreadable), QStringLiteral("unreadable"));
        // Both calls stop at the failed read; going on would replace a list whose content is
        // unknown.
        QCOMPARE(unreadable.writes, 0);
        QCOMPARE(read(unreadable).error, QStringLiteral("unreadable"));

        // An entry that cannot be written is never listed.
        FakeStore readOnly;
        readOnly.list = {custom0};
        readOnly.entriesWritable = false;
        QCOMPARE(add(readOnly, {}, names), QStringLiteral("read-only"));
        // This holds only if entries are written before the list. In the opposite order GNOME
        // would be left with a listed path that has no entry behind it.
        QCOMPARE(readOnly.list, QStringList{custom0});

        FakeStore unnamed;
        // This shortcut has no GNOME name. One such shortcut is enough to keep the list untouched,
        // although Translate could have used its default.
        QVERIFY(!add(unnamed, {{ShortcutAction::Screenshot, Shortcut{0x3B, Shortcut::command, QStringLiteral("?")}}}, names).isEmpty());
        QVERIFY(unnamed.list.isEmpty());
    }

    void removeTakesOnlyOurs()
    {
        FakeStore store;
        // replace() changes the string in place, hence the copy of the constant.
        const QString custom1 = QString(custom0).replace(QStringLiteral("custom0"), QStringLiteral("custom1"));
        // Ours are mixed with the others, so the check below also shows that the remaining paths
        // keep their order.
        store.list = {custom1, translatePath, custom0, screenshotPath};
        store.entries.insert(custom0, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("<Super>c")});
        store.entries.insert(translatePath, {});
        QCOMPARE(remove(store), QString());
        QCOMPARE(store.list, (QStringList{custom1, custom0}));
        QVERIFY(store.entries.contains(custom0));
        // Removing means both steps: the path leaves the list and its entry is reset.
        QVERIFY(!store.entries.contains(translatePath));
    }

    void readShowsWhatIsBound()
    {
        FakeStore store;
        QVERIFY(read(store).bound.isEmpty());
        store.list = {custom0, translatePath};
        store.entries.insert(translatePath, {QString(), QString(), QStringLiteral("<Primary><Alt>t")});
        const State state = read(store);
        QCOMPARE(state.error, QString());
        // The stored accelerator is returned as it is, "<Primary>" included. Screenshot is absent
        // because it is not listed, and custom0 because it is not ours.
        QCOMPARE(state.bound, (QMap<ShortcutAction, QString>{{ShortcutAction::Translate, QStringLiteral("<Primary><Alt>t")}}));
    }

    void throughGsettings_data()
    {
        QTest::addColumn<bool>("dconf");
        QTest::newRow("key file") << false;
        QTest::newRow("dconf on a bus of its own") << true;
    }

    // The real command and schemas, on a backend of this test's own.
    void throughGsettings()
    {
        QFETCH(bool, dconf);
        // The skips come before PrivateBackend is made, so a machine without these tools sees no
        // change to its environment.
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("gsettings is not installed");
        if (dconf && QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Must exist before the first gsettings call: child processes inherit the environment at
        // their start, and without it the calls would reach the user's own settings.
        PrivateBackend backend(dconf);
        QVERIFY(backend.ready());
        const QString schema = QString::fromUtf16(mediaKeysSchema);
        const QString list = QString::fromUtf16(listKey);
        QCOMPARE(gsettings({QStringLiteral("set"), schema, list, QStringLiteral("['%1']").arg(custom0)}), QString());
        QCOMPARE(gsettings({QStringLiteral("set"), entrySchemaAt(custom0), QStringLiteral("binding"), QStringLiteral("'<Super>t'")}), QString());

        GsettingsCommand store;
        // The list now holds a binding, but not one of ours, so nothing is reported.
        QCOMPARE(read(store).bound, (QMap<ShortcutAction, QString>{}));
        QCOMPARE(add(store, {{ShortcutAction::Translate, superF5}}, names), QString());
        QCOMPARE(gsettings({QStringLiteral("get"), schema, list}), QStringLiteral("['%1', '%2', '%3']").arg(custom0, translatePath, screenshotPath));
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchemaAt(translatePath), QStringLiteral("command")}), QStringLiteral("'tavrin app translate'"));
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchemaAt(screenshotPath), QStringLiteral("name")}), QStringLiteral("'Tavrin: Screenshot translate'"));

        // The user rebinds ours in GNOME Settings: read back, theirs is shown.
        QCOMPARE(gsettings({QStringLiteral("set"), entrySchemaAt(translatePath), QStringLiteral("binding"), QStringLiteral("'<Control><Alt>y'")}), QString());
        QCOMPARE(read(store).bound, (QMap<ShortcutAction, QString>{{ShortcutAction::Translate, QStringLiteral("<Control><Alt>y")},
                                                                   {ShortcutAction::Screenshot, QStringLiteral("<Control><Shift>2")}}));

        QCOMPARE(remove(store), QString());
        // The foreign binding is again the only one listed, as before add.
        QCOMPARE(gsettings({QStringLiteral("get"), schema, list}), QStringLiteral("['%1']").arg(custom0));
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchemaAt(custom0), QStringLiteral("binding")}), QStringLiteral("'<Super>t'"));
        // After the reset the key has its schema default, the empty string, which gsettings prints
        // as two quotes.
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchemaAt(translatePath), QStringLiteral("binding")}), QStringLiteral("''"));
        QVERIFY(read(store).bound.isEmpty());
    }

    void aCommandThatAnswersNonsense()
    {
        // echo prints its arguments: no list, so nothing is taken for one.
        GsettingsCommand echo(QStringLiteral("echo"));
        // echo ends with success, so the error must come from reading its answer and not from the
        // exit code.
        QVERIFY(read(echo).error.startsWith(QStringLiteral("unexpected answer from echo")));
        QVERIFY(!add(echo, {}, names).isEmpty());

        // A program that cannot be started has to surface as an error text in read and in remove.
        GsettingsCommand missing(QStringLiteral("/nonexistent/gsettings"));
        QVERIFY(!read(missing).error.isEmpty());
        QVERIFY(!remove(missing).isEmpty());
    }
};

// No window system is needed, since a QCoreApplication is enough for QProcess.
QTEST_GUILESS_MAIN(TestGnomeKeyBindings)
#include "tst_gnomekeybindings.moc"
