/*
 * Checks how ShortcutsPage presents and applies shortcuts on different desktops, from X11 to sway
 * and GNOME. The static helper page() builds a shown page from a made-up desktop description and
 * an optional GNOME store, both passed in through SettingsHooks. Tests then act through the page's
 * recorders and buttons, and compare its texts with what ended up in the store, the preferences or
 * the clipboard. The GNOME tests keep their own pointer to the store, so they can also change it
 * behind the page's back. One test goes through the real gsettings command instead.
 */
#include "core/settingsstore.h"
#include "settings/gnomekeybindings.h"
#include "settings/preferences.h"
#include "settings/window/settingspages.h"
#include "settings/window/shortcutrecorder.h"
#include "testenvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using DesktopShortcuts::Environment;
using DesktopShortcuts::Route;

namespace {

// Stands for a shortcut the user made before the page was opened. Adding must keep it at the head
// of the list, and removing must leave exactly this one.
const QString custom0 = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

// An in-memory store with public members, so that a test can inspect writes and imitate outside
// changes. The path list and the entries are kept separately: a change to one does not touch the
// other, and the page has to keep both in step.
class FakeStore final : public GnomeKeys::Store
{
public:
    QStringList list{custom0};
    QMap<QString, GnomeKeys::Entry> entries{{custom0, {QStringLiteral("Terminal"), QStringLiteral("foot"), QStringLiteral("<Super>t")}}};
    QString failure;

    GnomeKeys::Read<QStringList> paths() override
    {
        // A set failure makes this read return no value plus the reason. The setters still work
        // then, so an unchanged store shows that the page itself held back.
        if (!failure.isEmpty())
            return {std::nullopt, failure};
        return {list, {}};
    }
    QString setPaths(const QStringList &paths) override
    {
        list = paths;
        return {};
    }
    // An unknown path reads as a default-constructed entry without an error, so a missing entry is
    // not reported as a failure.
    GnomeKeys::Read<GnomeKeys::Entry> entry(const QString &path) override { return {entries.value(path), {}}; }
    QString setEntry(const QString &path, const GnomeKeys::Entry &entry) override
    {
        // Replaces an entry already stored under the path, so adding twice leaves one entry per
        // action.
        entries.insert(path, entry);
        return {};
    }
    QString resetEntry(const QString &path) override
    {
        // The path stays in the list until setPaths() is called with a shorter one.
        entries.remove(path);
        return {};
    }
};

Environment wayland(const char *desktop) { return {QStringLiteral("wayland"), QString::fromLatin1(desktop), true}; }

} // namespace

class TestShortcutsPageDesktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

    // The environment is captured by value because the hook can be called after this function has
    // returned. With no store given the hook stays null, which gnomeThroughGsettings() relies on
    // to reach the real command.
    static std::unique_ptr<ShortcutsPage> page(const Environment &environment, std::shared_ptr<GnomeKeys::Store> store = {})
    {
        SettingsHooks hooks;
        hooks.desktopEnvironment = [environment] { return environment; };
        hooks.gnomeKeys = std::move(store);
        auto p = std::make_unique<ShortcutsPage>(hooks);
        p->show();
        return p;
    }

private Q_SLOTS:
    void init()
    {
        // The environment is made before the first setting is written. The language is then fixed
        // to English, because most expected texts below are English.
        m_env = std::make_unique<TestEnvironment>();
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, QStringLiteral("en"));
    }
    void cleanup() { m_env.reset(); }

    void x11KeepsTheRecordersAlone()
    {
        const auto p = page({QStringLiteral("x11"), QStringLiteral("GNOME"), false});
        QCOMPARE(p->route(), Route::GrabbedHere);
        // Without a desktop section, the single section left on the page is the one checked on the
        // next line.
        QCOMPARE(p->desktopSection(), nullptr);
        QCOMPARE(p->findChildren<Form::Section *>().size(), 1);
    }

    // The page names the route in both languages.
    void routeIsExplained_data()
    {
        // The last column is only a fragment that the text must contain, so the wording around it
        // may change. A desktop without a route of its own, such as river, falls to OtherWayland.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("language");
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("says");
        QTest::newRow("KDE, English") << "KDE" << "en" << Route::DesktopService << "registered with the desktop";
        QTest::newRow("KDE, Chinese") << "KDE" << "zh" << Route::DesktopService << "登记在桌面上";
        QTest::newRow("GNOME, English") << "GNOME" << "en" << Route::GnomeKeyBindings << "GNOME custom shortcuts";
        QTest::newRow("GNOME, Chinese") << "GNOME" << "zh" << Route::GnomeKeyBindings << "自定义快捷键";
        QTest::newRow("sway, English") << "sway" << "en" << Route::CompositorConfig << "configuration file (~/.config/sway/config)";
        QTest::newRow("sway, Chinese") << "sway" << "zh" << Route::CompositorConfig << "sway 的配置文件（~/.config/sway/config）";
        QTest::newRow("Hyprland, English") << "Hyprland" << "en" << Route::CompositorConfig << "(~/.config/hypr/hyprland.conf)";
        QTest::newRow("other, Chinese") << "river" << "zh" << Route::OtherWayland << "键盘设置";
    }

    void routeIsExplained()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, language);
        QFETCH(Route, route);
        QFETCH(QString, says);
        // Replaces the English set by init(), and does so before the page is built, so that its
        // texts are made in the row's language.
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, language);
        // The Latin-1 buffer is a temporary that lives until the end of this statement; wayland()
        // copies it into a QString before that.
        const auto p = page(wayland(desktop.toLatin1().constData()), std::make_shared<FakeStore>());
        QCOMPARE(p->route(), route);
        QVERIFY(p->desktopText());
        QVERIFY2(p->desktopText()->text().contains(says), qPrintable(p->desktopText()->text()));
    }

    void configLinesFollowTheRecorderAndCopy()
    {
        const auto p = page(wayland("sway"));
        QLineEdit *line = p->configLine(ShortcutAction::Translate);
        QVERIFY(line);
        // The default letter is written in lower case, E becoming e, while the modifiers keep
        // their capitals.
        QCOMPARE(line->text(), QStringLiteral("bindsym Ctrl+Shift+e exec tavrin app translate"));
        QCOMPARE(p->configLine(ShortcutAction::Screenshot)->text(), QStringLiteral("bindsym Ctrl+Shift+2 exec tavrin app screenshot"));

        p->recorder(ShortcutAction::Translate)->use(Shortcut{0x11, Shortcut::command | Shortcut::option, QStringLiteral("T")});
        // Command is written as Ctrl and option as Alt, so T with both becomes Ctrl+Alt+t. The
        // comparison retries, so it holds whether the line changes at once or through the event
        // loop.
        QTRY_COMPARE(line->text(), QStringLiteral("bindsym Ctrl+Alt+t exec tavrin app translate"));
        // The preference already holds the new key, with no separate save step.
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate).keyCode, 0x11);

        p->copyButton(ShortcutAction::Translate)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), line->text());
        QCOMPARE(p->copyButton(ShortcutAction::Translate)->text(), QStringLiteral("Copied"));
    }

    void gnomeBindingsOnTheUsersClick()
    {
        auto store = std::make_shared<FakeStore>();
        const auto p = page(wayland("ubuntu:GNOME"), store);
        // Nothing is written before the click.
        QCOMPARE(store->list, QStringList{custom0});
        QCOMPARE(p->gnomeBinding(ShortcutAction::Translate)->text(), QStringLiteral("Not added"));
        QCOMPARE(p->gnomeAddButton()->text(), QStringLiteral("Add to GNOME"));
        QVERIFY(p->gnomeRemoveButton()->isHidden());

        p->gnomeAddButton()->click();
        // Order matters here: the user's entry first, then Translate, then Screenshot.
        QCOMPARE(store->list, (QStringList{custom0, GnomeKeys::entryPath(ShortcutAction::Translate), GnomeKeys::entryPath(ShortcutAction::Screenshot)}));
        QCOMPARE(store->entries.value(GnomeKeys::entryPath(ShortcutAction::Translate)),
                 (GnomeKeys::Entry{QStringLiteral("Tavrin Translate"), QStringLiteral("tavrin app translate"), QStringLiteral("<Control><Shift>e")}));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Translate)->text(), QStringLiteral("Ctrl+Shift+E"));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Screenshot)->text(), QStringLiteral("Ctrl+Shift+2"));
        // Both stored bindings now equal the recorded shortcuts, so there is nothing to add, and
        // removing becomes possible.
        QVERIFY(!p->gnomeAddButton()->isEnabled());
        QVERIFY(!p->gnomeRemoveButton()->isHidden());
        QVERIFY(p->desktopSection()->footer()->isHidden());

        // A shortcut recorded here is written only on the next click.
        p->recorder(ShortcutAction::Translate)->use(Shortcut{0x60, Shortcut::control, QStringLiteral("F5")});
        QTRY_VERIFY(p->gnomeAddButton()->isEnabled());
        QVERIFY(p->desktopSection()->footer()->text().contains(QStringLiteral("differs")));
        // The page now differs from GNOME, but the stored binding is still the old one.
        QCOMPARE(store->entries.value(GnomeKeys::entryPath(ShortcutAction::Translate)).binding, QStringLiteral("<Control><Shift>e"));
        p->gnomeAddButton()->click();
        // Control is written as Super here, whereas the default's command became Control.
        QCOMPARE(store->entries.value(GnomeKeys::entryPath(ShortcutAction::Translate)).binding, QStringLiteral("<Super>F5"));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Translate)->text(), QStringLiteral("Super+F5"));
        // The user's entry plus two: the second click overwrote the entry instead of listing its
        // path again.
        QCOMPARE(store->list.size(), 3);
        QVERIFY(!p->gnomeAddButton()->isEnabled());

        // Changed in GNOME Settings: theirs is shown, and ours can be put back.
        store->entries[GnomeKeys::entryPath(ShortcutAction::Translate)].binding = QStringLiteral("<Primary><Alt>y");
        // The entry stays listed with an empty binding, which the page must tell apart from one
        // that was never added.
        store->entries[GnomeKeys::entryPath(ShortcutAction::Screenshot)].binding = QString();
        // The fake store announces nothing, so the page has to be told to read it again. Primary
        // is then shown as Ctrl, just as Control is.
        p->refreshDesktop();
        QCOMPARE(p->gnomeBinding(ShortcutAction::Translate)->text(), QStringLiteral("Ctrl+Alt+Y"));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Screenshot)->text(), QStringLiteral("Off in GNOME"));
        QCOMPARE(p->gnomeAddButton()->text(), QStringLiteral("Update in GNOME"));
        QVERIFY(p->gnomeAddButton()->isEnabled());
        QVERIFY(p->desktopSection()->footer()->text().contains(QStringLiteral("differs")));

        p->gnomeRemoveButton()->click();
        QCOMPARE(store->list, QStringList{custom0});
        // Removing has to clear the entries as well as shorten the list; leftovers would show up
        // here.
        QCOMPARE(store->entries.keys(), QStringList{custom0});
        QCOMPARE(p->gnomeBinding(ShortcutAction::Translate)->text(), QStringLiteral("Not added"));
        QVERIFY(p->gnomeRemoveButton()->isHidden());
    }

    // The page as it runs: the gsettings command on a key file in this test's own profile.
    void gnomeThroughGsettings()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("gsettings is not installed");
        // Child processes inherit this variable, so it is set before the first gsettings call and
        // before the page is built. The guard clears it even when a failed check returns early.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        const auto restore = qScopeGuard([] { qunsetenv("GSETTINGS_BACKEND"); });
        const QStringList listKey = {QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"), QStringLiteral("custom-keybindings")};
        // Gives the trimmed output, or "failed" on a timeout or a non-zero exit. A successful set
        // prints nothing, so the empty string expected below means success.
        const auto gsettings = [](const QStringList &arguments) {
            QProcess p;
            p.start(QStringLiteral("gsettings"), arguments);
            return p.waitForFinished(10000) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QStringLiteral("failed");
        };
        QCOMPARE(gsettings(QStringList{QStringLiteral("set")} + listKey + QStringList{QStringLiteral("['%1']").arg(custom0)}), QString());

        const auto p = page(wayland("GNOME"));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Screenshot)->text(), QStringLiteral("Not added"));
        p->gnomeAddButton()->click();
        // The list is read back by a separate process, which proves that the page's change was
        // really written out.
        QCOMPARE(gsettings(QStringList{QStringLiteral("get")} + listKey),
                 QStringLiteral("['%1', '%2', '%3']")
                     .arg(custom0, GnomeKeys::entryPath(ShortcutAction::Translate), GnomeKeys::entryPath(ShortcutAction::Screenshot)));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Screenshot)->text(), QStringLiteral("Ctrl+Shift+2"));
        QVERIFY(p->desktopSection()->footer()->isHidden());

        p->gnomeRemoveButton()->click();
        QCOMPARE(gsettings(QStringList{QStringLiteral("get")} + listKey), QStringLiteral("['%1']").arg(custom0));
        QCOMPARE(p->gnomeBinding(ShortcutAction::Screenshot)->text(), QStringLiteral("Not added"));
    }

    void gnomeUnreadableSaysWhy()
    {
        auto store = std::make_shared<FakeStore>();
        store->failure = QStringLiteral("No such schema “org.gnome.settings-daemon.plugins.media-keys”");
        const auto p = page(wayland("GNOME"), store);
        QVERIFY(!p->desktopSection()->footer()->isHidden());
        QVERIFY(p->desktopSection()->footer()->text().contains(store->failure));
        // Adding needs the current list. Writing one without having read it would drop the user's
        // custom0, so the click must change nothing and leave the reason in view.
        p->gnomeAddButton()->click();
        QCOMPARE(store->list, QStringList{custom0});
        QCOMPARE(store->entries.size(), 1);
        QVERIFY(p->desktopSection()->footer()->text().contains(store->failure));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestShortcutsPageDesktop)
#include "tst_shortcutspage_desktop.moc"
