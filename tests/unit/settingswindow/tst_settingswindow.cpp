/*
 * Drives the settings window and its pages in process, with the system around them replaced: hooks
 * stand in for accessibility, login item, screen capture and session, and an in-memory store for
 * the keyring. A test prepares stored settings, keys and hooks, builds a window, acts on its
 * controls and compares the settings store, the hook calls and the other pages. Hooks left unset
 * matter as well, since some rows and buttons appear only when their hook exists. The hooks refer
 * to fixture members or test locals, so each window has to be gone before those are.
 */
#include "core/settingsstore.h"
#include "platform/accessibilityswitch.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/window/aipage.h"
#include "shell/loginitem.h"
#include "shell/settingsshell.h"
#include "settings/window/settingspages.h"
#include "settings/window/settingswindow.h"
#include "settings/window/shortcutrecorder.h"
#include "localonlynetwork.h"
#include "testenvironment.h"

#include <buildconfig.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace {

/// A login item in memory; `refuse` makes every change fail, as a broken registration does.
class MemoryLoginItem final : public LoginItemSwitch
{
public:
    bool isEnabled() const override { return enabled; }
    // Logs the request first and applies it only if not refused, so a caller learns of a failure
    // by reading isEnabled() again.
    void set(bool on) override
    {
        calls << on;
        if (!refuse)
            enabled = on;
    }
    bool enabled = false;
    bool refuse = false;
    // Every value asked for, in order, refused ones included.
    QList<bool> calls;
};

} // namespace

/// The window frame, the four simple pages and the first-run check.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<MemorySecretStore> m_store;
    // Windows get a bare pointer to it, so it must outlive them. Each test destroys its window on
    // return, before the next init() replaces this object.
    std::unique_ptr<platform::FixedAccessibilitySwitch> m_accessibility;
    std::shared_ptr<MemoryLoginItem> m_login;
    // Counts onChange calls, by which the window tells the shell that a setting it cares about has
    // changed.
    int m_changes = 0;

    std::unique_ptr<SettingsWindow> window()
    {
        SettingsHooks hooks;
        hooks.accessibility = m_accessibility.get();
        hooks.loginItem = m_login;
        hooks.onChange = [this] { ++m_changes; };
        auto w = std::make_unique<SettingsWindow>(hooks);
        return w;
    }

    // Only writes the setting. A window that is already open keeps its words until it is told to
    // retranslate.
    static void setLanguage(const QString &language)
    {
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, language);
    }

private Q_SLOTS:
    void initTestCase() { LocalOnlyNetwork::install(); }

    void init()
    {
        // First, so that the language and provider below are written to the private profile and
        // not to the user's settings.
        m_env = std::make_unique<TestEnvironment>();
        setLanguage(QStringLiteral("en"));
        // The tests file their keys under the literal DeepSeek account name, so this provider has
        // to be the current one.
        Preferences::setProvider(Provider::DeepSeek);
        m_store = std::make_shared<MemorySecretStore>();
        Keychain::setStore(m_store);
        // Accessibility starts switched off, which is why a new window marks the Permissions page
        // and may open on it.
        m_accessibility = std::make_unique<platform::FixedAccessibilitySwitch>(false);
        m_login = std::make_shared<MemoryLoginItem>();
        m_changes = 0;
    }

    // Detaches the keychain before the profile goes. The other members are replaced by the next
    // init().
    void cleanup()
    {
        Keychain::setStore({});
        m_env.reset();
    }

    void firstRun_data()
    {
        // Optional, so that a missing key and a stored empty one are separate rows; both must open
        // the window.
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("opens");
        QTest::newRow("no key") << std::optional<QString>() << true << true;
        QTest::newRow("empty key") << std::optional(QString()) << true << true;
        QTest::newRow("key, accessibility off") << std::optional(QStringLiteral("sk")) << false << true;
        QTest::newRow("key and accessibility") << std::optional(QStringLiteral("sk")) << true << false;
        QTest::newRow("nothing") << std::optional<QString>() << false << true;
    }

    // Feeds the same row to needsFirstRun(), which gets the key as an argument, and to
    // firstRunCheck(), which looks it up in the keyring, so the two cannot drift apart.
    void firstRun()
    {
        QFETCH(std::optional<QString>, key);
        QFETCH(bool, trusted);
        QFETCH(bool, opens);
        QCOMPARE(SettingsWindow::needsFirstRun(key, trusted), opens);
        if (key)
            m_store->secrets.insert(QStringLiteral("deepseek-api-key"), *key);
        // Another provider's key does not count.
        m_store->secrets.insert(QStringLiteral("gemini-api-key"), QStringLiteral("sk-other"));
        // waitFor() runs the event loop until the coroutine has finished, so the lookup may
        // suspend.
        QCOMPARE(QCoro::waitFor(SettingsWindow::firstRunCheck(trusted)), opens);
    }

    void pagesByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("page"); // -1: no page
        QTest::newRow("ai") << "ai" << int(SettingsPage::Ai);
        QTest::newRow("general") << "general" << int(SettingsPage::General);
        QTest::newRow("permission") << "permission" << int(SettingsPage::Permission);
        // A second spelling of the same page. pagesByName() also checks that converting the page
        // to its raw value and back yields the same page.
        QTest::newRow("permissions") << "permissions" << int(SettingsPage::Permission);
        // Names are matched by exact case, so this finds nothing even though the lower-case form
        // does.
        QTest::newRow("capitalised") << "Permissions" << -1;
        QTest::newRow("unknown") << "nope" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void pagesByName()
    {
        QFETCH(QString, name);
        QFETCH(int, page);
        const std::optional<SettingsPage> found = SettingsPages::fromName(name);
        // An empty optional is mapped to -1, the value that stands for no page in the table.
        QCOMPARE(found ? int(*found) : -1, page);
        // The stored raw value stays the one spelling.
        if (found)
            QCOMPARE(SettingsPages::fromRawValue(SettingsPages::rawValue(*found)), found);
    }

    void frameAndFirstOpening()
    {
        auto w = window();
        QCOMPARE(w->size(), QSize(680, 460));
        QCOMPARE(w->sidebar()->width(), 170);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Settings"));
        // Minimisable, not maximisable (its size is fixed), with the application's icon.
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        // Equal limits are what makes the size fixed.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!w->windowIcon().pixmap(32, 32).isNull());
        QStringList titles;
        for (int i = 0; i < w->sidebar()->count(); ++i)
            titles << w->sidebar()->item(i)->text();
        // The order matters beyond this test: others take the AI page as sidebar item 0 and
        // General as item 4.
        QCOMPARE(titles, (QStringList{"AI service", "Usage", "Shortcuts", "Permissions", "General"}));

        QSignalSpy shown(w.get(), &SettingsWindow::shown);
        // Starts on another page, so that arriving at the AI page proves showSettings() chose it.
        w->selectPage(SettingsPage::General);
        w->showSettings();
        QVERIFY(shown.wait());
        // The choice depends on a keyring lookup that may finish after the window is shown, hence
        // the retries here and for the focus.
        QTRY_COMPARE(w->page(), SettingsPage::Ai); // no DeepSeek key yet
        QTRY_COMPARE(QApplication::focusWidget(), w->aiPage()->keyField());
        QVERIFY(w->showsDot(SettingsPage::Ai));
        // The dots mark pages that still need something: no key is stored and accessibility is
        // off, while General has nothing to ask for.
        QVERIFY(w->showsDot(SettingsPage::Permission));
        QVERIFY(!w->showsDot(SettingsPage::General));
        QVERIFY(w->aiPage()->noKeyRow()->isVisible());
        QCOMPARE(w->aiPage()->keyHighlight(), w->aiPage()->palette().color(QPalette::Highlight));
    }

    void withKeyButNoAccessibilityOpensPermissions()
    {
        // With the key present, accessibility is the one thing missing, so the window opens on
        // that page instead.
        m_store->secrets.insert(QStringLiteral("deepseek-api-key"), QStringLiteral("sk-stored"));
        auto w = window();
        QSignalSpy shown(w.get(), &SettingsWindow::shown);
        w->showSettings();
        QVERIFY(shown.wait());
        QTRY_COMPARE(w->page(), SettingsPage::Permission);
        // The key field takes the focus when a key is missing; here it must not keep it, as the
        // user is on another page.
        QTRY_VERIFY(!w->aiPage()->keyField()->hasFocus());
    }

    void providerPickerSwitchesAndTellsTheShell()
    {
        m_store->secrets.insert(QStringLiteral("gemini-api-key"), QStringLiteral("sk-gemini"));
        auto w = window();
        w->showSettings();
        QTRY_VERIFY(!w->aiPage()->isLoadingKey());
        QVERIFY(w->showsDot(SettingsPage::Ai));
        QComboBox *picker = w->aiPage()->providerPicker();
        // Looked up by the stored value, which does not depend on the order or language of the
        // entries.
        const int gemini = picker->findData(QStringLiteral("gemini"));
        picker->setCurrentIndex(gemini);
        // setCurrentIndex() does not emit activated(), which a combo box sends for a user's
        // choice, so the test emits it.
        Q_EMIT picker->activated(gemini);
        QCOMPARE(m_changes, 1);
        QCOMPARE(Preferences::provider(), Provider::Gemini);
        QTRY_COMPARE(w->aiPage()->storedKey(), QStringLiteral("sk-gemini"));
        // The check against the built-in address never leaves this machine in a test.
        QTRY_COMPARE_WITH_TIMEOUT(w->aiPage()->keyCheck().state, KeyCheck::State::Unverified, 20000);
        // A key that could not be verified keeps the dot, just like a missing one.
        QVERIFY(w->showsDot(SettingsPage::Ai));
        // Choosing the same provider again discards the failed result and starts over, so the dot
        // goes until a new check ends.
        w->aiPage()->switchProvider(Provider::Gemini);
        QVERIFY(!w->showsDot(SettingsPage::Ai)); // a key, not checked yet
        // Without a dot, the text given to assistive technology is the bare title.
        QCOMPARE(w->sidebar()->item(0)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("AI service"));
    }

    // Switches the permission once from outside and once with the page's own button; the page must
    // notice both but speak of reopening applications only after the second.
    void accessibilityIsPolled()
    {
        auto w = window();
        w->showSettings();
        PermissionsPage *page = w->permissionsPage();
        QVERIFY(!page->accessibilityStatus()->isGranted());
        QVERIFY(page->accessibilityStatus()->grantButton()->isVisibleTo(page));
        // The card offers the same action under the same word.
        QCOMPARE(page->accessibilityStatus()->grantButton()->text(), QStringLiteral("Grant Access…"));
        QVERIFY(page->screenStatus()->isGranted()); // nothing to grant on this platform
        QVERIFY(!page->screenRow()->isVisibleTo(page)); // so no row for it
        QVERIFY(!page->reopenButton()->isVisibleTo(page));

        m_accessibility->set(true); // switched on outside the window
        // Nothing tells the window about the change; its own regular polling has to find it within
        // the limit.
        QTRY_VERIFY_WITH_TIMEOUT(page->accessibilityStatus()->isGranted(), 5000);
        QVERIFY(!w->showsDot(SettingsPage::Permission));
        QVERIFY(!page->reopenAppsNote()->isVisibleTo(page)); // not switched on from here

        // Back to off, and waited for, so that the button is offered again before it is clicked.
        m_accessibility->set(false);
        QTRY_VERIFY_WITH_TIMEOUT(w->showsDot(SettingsPage::Permission), 5000);
        QTest::mouseClick(page->accessibilityStatus()->grantButton(), Qt::LeftButton);
        // The click reaches the switch at once; the page's own state follows with the next poll.
        QVERIFY(m_accessibility->isOn());
        QTRY_VERIFY_WITH_TIMEOUT(page->accessibilityStatus()->isGranted(), 5000);
        QVERIFY(page->reopenAppsNote()->isVisibleTo(page));
        QVERIFY(page->reopenAppsNote()->text().contains(QStringLiteral("must be reopened")));
    }

    void reopenIsOfferedAfterAskingForScreenCapture()
    {
        // Declared before the window, because the hooks capture these by reference and must not
        // outlive them.
        bool allowed = false;
        int asked = 0, relaunched = 0;
        SettingsHooks hooks;
        // With this hook set the screen row appears. In accessibilityIsPolled() it is unset and
        // the row is hidden.
        hooks.screenCaptureAllowed = [&] { return allowed; };
        hooks.requestScreenCapture = [&] { ++asked; };
        hooks.relaunch = [&] { ++relaunched; };
        SettingsWindow w(hooks);
        w.show();
        PermissionsPage *page = w.permissionsPage();
        QVERIFY(page->screenRow()->isVisibleTo(page));
        QVERIFY(!page->screenStatus()->isGranted());
        QVERIFY(!page->reopenButton()->isVisibleTo(page));
        QTest::mouseClick(page->screenStatus()->grantButton(), Qt::LeftButton);
        QCOMPARE(asked, 1);
        // Asking does not change `allowed`, and in that state, asked but not yet granted, the page
        // offers to reopen the application.
        QVERIFY(page->reopenButton()->isVisibleTo(page));
        QTest::mouseClick(page->reopenButton(), Qt::LeftButton);
        QCOMPARE(relaunched, 1);
        allowed = true;
        // Polled by hand, so the test need not wait for the timer.
        page->poll();
        QVERIFY(!page->reopenButton()->isVisibleTo(page));
    }

    // Builds three windows: one where the buttons cannot appear, one where they can, and one where
    // they can only beside some text.
    void toolbarSwitchesWithoutSelectionEvents()
    {
        // Both choices have to be on in the store, so that the unchecked switches below must come
        // from the session and not from the settings. The caret one is on by default, as the next
        // line confirms.
        SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, true);
        QVERIFY(Preferences::caretToolbar());
        SettingsHooks hooks;
        hooks.caretToolbarAvailable = [] { return false; };
        SettingsWindow w(hooks);
        w.show();
        UsagePage *page = w.usagePage();
        for (QCheckBox *box : {page->caretToolbarSwitch(), page->readingToolbarSwitch()}) {
            QVERIFY(!box->isChecked());
            QVERIFY(!box->isEnabled());
            box->click(); // a disabled switch takes no click
            QVERIFY(!box->isChecked());
        }
        QVERIFY(page->toolbarNote()->isVisibleTo(page));
        QVERIFY(page->toolbarNote()->text().contains(QStringLiteral("accessibility bus")));
        // What the user chose stays for a session that can show the buttons.
        QVERIFY(Preferences::caretToolbar());
        QVERIFY(Preferences::readingToolbar());
        setLanguage(QStringLiteral("zh"));
        // The note has to be rebuilt for the same situation in the new language, not replaced by a
        // general text.
        w.retranslate();
        QVERIFY(page->toolbarNote()->text().contains(QStringLiteral("辅助功能总线")));

        // Where a source works, the switches are the stored choice and the note is gone.
        SettingsHooks working;
        working.caretToolbarAvailable = [] { return true; };
        SettingsWindow other(working);
        QVERIFY(other.usagePage()->caretToolbarSwitch()->isChecked());
        QVERIFY(other.usagePage()->caretToolbarSwitch()->isEnabled());
        // isVisibleTo() asks whether the note would show if its page did, so this window need not
        // be shown.
        QVERIFY(!other.usagePage()->toolbarNote()->isVisibleTo(other.usagePage()));

        // Where the buttons stand only beside text whose screen place is told (Wayland),
        // the switches work and the note says where the buttons appear.
        SettingsHooks limited;
        limited.caretToolbarAvailable = [] { return true; };
        // Has effect on top of the availability hook: the switches stay usable and only the note
        // is added.
        limited.caretToolbarOnlyWherePlaceKnown = [] { return true; };
        setLanguage(QStringLiteral("en"));
        SettingsWindow third(limited);
        third.show();
        UsagePage *thirdPage = third.usagePage();
        QVERIFY(thirdPage->caretToolbarSwitch()->isChecked());
        QVERIFY(thirdPage->caretToolbarSwitch()->isEnabled());
        QVERIFY(thirdPage->toolbarNote()->isVisibleTo(thirdPage));
        QVERIFY(thirdPage->toolbarNote()->text().contains(QStringLiteral("Xwayland")));
    }

    // One row per kind of session, with the words its captions must contain.
    void permissionRowsPerSession_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("sway");
        QTest::addColumn<int>("clipboard"); // -1: no hook, else the service's answer
        QTest::addColumn<int>("keys");
        QTest::addColumn<QString>("clipboardWords");
        QTest::addColumn<QString>("keysWords");
        QTest::addColumn<QString>("screenWords");
        // X11 restricts neither: the page is as it was.
        QTest::newRow("x11") << "x11" << "XFCE" << false << -1 << -1 << "" << "" << "";
        QTest::newRow("gnome: clipboard refused, keys allowed")
            << "wayland" << "GNOME" << false << 0 << 1 << "only to the window in front" << "remote interaction"
            << "When GNOME first asks";
        QTest::newRow("plasma: both allowed") << "wayland" << "KDE" << false << 1 << 1 << "data-control"
                                              << "remote interaction" << "Screenshot portal";
        // The desktop name is empty here, so the session can be recognised only by its socket
        // flag.
        QTest::newRow("sway: no keys") << "wayland" << "" << true << 1 << 0 << "data-control" << "virtual-keyboard"
                                       << "Screenshot portal";
        QTest::newRow("another desktop: neither") << "wayland" << "weston" << false << 0 << 0
                                                  << "to no application in the background"
                                                  << "lets no application press keys" << "Screenshot portal";
    }

    // Checks the clipboard, key and screen rows of a page built on its own, then flips each
    // service answer and checks that the page follows.
    void permissionRowsPerSession()
    {
        QFETCH(QString, session);
        QFETCH(QString, desktop);
        QFETCH(bool, sway);
        QFETCH(int, clipboard);
        QFETCH(int, keys);
        QFETCH(QString, clipboardWords);
        QFETCH(QString, keysWords);
        QFETCH(QString, screenWords);
        // -1 also yields false, but in that case no hook is installed below and the value is never
        // asked for.
        bool clipboardAllowed = clipboard == 1, keysAllowed = keys == 1;
        SettingsHooks hooks;
        // Captures by copy, so the answer does not depend on the test's locals.
        hooks.desktopEnvironment = [=] {
            DesktopShortcuts::Environment env;
            env.sessionType = session;
            env.currentDesktop = desktop;
            env.waylandDisplay = session == QLatin1String("wayland");
            env.swaySocket = sway;
            return env;
        };
        // Only an installed hook makes the row appear; an absent one means this session has
        // nothing to restrict.
        if (clipboard >= 0)
            hooks.clipboardAllowed = [&] { return clipboardAllowed; };
        if (keys >= 0)
            hooks.keysAllowed = [&] { return keysAllowed; };
        PermissionsPage page(hooks);
        // X11's caption is the platform's own (none); each Wayland desktop says how.
        if (screenWords.isEmpty())
            QVERIFY(page.screenCaption().isEmpty());
        // An empty expected text is contained in everything, so for X11 it is the isEmpty() check
        // above that decides.
        QVERIFY2(page.screenCaption().contains(screenWords), qPrintable(page.screenCaption()));
        // `value` points at the variable the hook reads, so the loop can change the service's
        // answer for either row with the same code.
        const struct {
            Form::Row *row;
            PermissionStatus *status;
            int state;
            bool *value;
            QString words;
        } rows[] = {{page.clipboardRow(), page.clipboardStatus(), clipboard, &clipboardAllowed, clipboardWords},
                    {page.keysRow(), page.keysStatus(), keys, &keysAllowed, keysWords}};
        for (const auto &r : rows) {
            QCOMPARE(r.row->isVisibleTo(&page), r.state >= 0);
            if (r.state < 0)
                continue;
            QCOMPARE(r.status->isGranted(), r.state == 1);
            // Nothing to click: the words say how, per desktop.
            QVERIFY(!r.status->grantButton()->isVisibleTo(&page));
            QVERIFY2(r.row->caption()->text().contains(r.words), qPrintable(r.row->caption()->text()));
            // The state follows the service.
            *r.value = !*r.value;
            // The flipped answer counts only once the page asks again.
            page.poll();
            // Expects the opposite of the starting state: a row that began at 1 is now refused, so
            // both sides are false, and one that began at 0 is granted.
            QCOMPARE(r.status->isGranted(), r.state != 1);
            QCOMPARE(r.status->label()->text(), r.state != 1 ? QStringLiteral("On") : QStringLiteral("Off"));
        }
        // The accessibility row is there in every session, its button as before.
        QVERIFY(page.accessibilityStatus()->grantButton()->isVisibleTo(&page));
    }

    // Works each control on the Usage page and reads the setting straight from the store, without
    // a save step in between.
    void usageWritesThrough()
    {
        auto w = window();
        UsagePage *page = w->usagePage();
        // Nothing is stored yet, so these are the defaults.
        QCOMPARE(page->targetPicker()->currentData().toString(), QStringLiteral("EN"));
        QCOMPARE(page->screenshotPicker()->currentData().toString(), QStringLiteral("ZH"));
        QCOMPARE(page->targetPicker()->itemText(page->targetPicker()->findData(QStringLiteral("JA"))), QStringLiteral("JA · Japanese"));
        const int ja = page->targetPicker()->findData(QStringLiteral("JA"));
        page->targetPicker()->setCurrentIndex(ja);
        Q_EMIT page->targetPicker()->activated(ja);
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::translateTarget), std::optional(QStringLiteral("JA")));
        QCOMPARE(m_changes, 1);
        const int fr = page->screenshotPicker()->findData(QStringLiteral("FR"));
        // Emitted without moving the picker first, so the page must take the choice from the
        // signal's index and not from the current entry.
        Q_EMIT page->screenshotPicker()->activated(fr);
        QCOMPARE(SettingsStore::standard().string(Preferences::Keys::screenshotTarget), std::optional(QStringLiteral("FR")));
        // Still 1: the screenshot language is stored without telling the shell, unlike the
        // translation target above.
        QCOMPARE(m_changes, 1);

        QVERIFY(page->caretToolbarSwitch()->isChecked());
        page->caretToolbarSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::caretToolbar), std::optional(false));
        page->readingToolbarSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::readingToolbar), std::optional(false));
        // A second click goes back to on, showing that the switch writes both ways.
        page->readingToolbarSwitch()->click();
        QVERIFY(Preferences::readingToolbar());
    }

    void generalWritesThrough()
    {
        auto w = window();
        GeneralPage *page = w->generalPage();
        QCOMPARE(page->versionLabel()->text(), QString::fromUtf8(BuildConfig::version));
        // The stored false shows that the switch was on by default.
        page->automaticUpdatesSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::automaticUpdateChecks), std::optional(false));
        page->anonymousStatsSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::anonymousStats), std::optional(false));

        QVERIFY(!page->openAtLoginSwitch()->isChecked());
        page->openAtLoginSwitch()->click();
        QCOMPARE(m_login->calls, QList<bool>{true});
        QVERIFY(page->openAtLoginSwitch()->isChecked());
        // A registration that fails shows the state the system reports.
        m_login->refuse = true;
        // Tries to switch off. The request is logged but refused, so the page has to read the
        // state again and return to checked.
        page->openAtLoginSwitch()->click();
        QCOMPARE(m_login->calls, (QList<bool>{true, false}));
        QVERIFY(page->openAtLoginSwitch()->isChecked());
    }

    void firstPageSaysWhatIsSentWithItsSwitches_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("en") << "en" << "Tavrin sends an anonymous daily count (a random ID, platform, version and number of uses; never any text) and checks for updates:";
        QTest::newRow("zh") << "zh" << "Tavrin 会自动发送每天一次的匿名计数（随机编号、平台、版本和使用次数，不含任何文字）并检查更新：";
    }
    void firstPageSaysWhatIsSentWithItsSwitches()
    {
        QFETCH(QString, language);
        QFETCH(QString, line);
        // Stored before the window is built, as its texts are made in the language current at that
        // moment.
        QVERIFY(SettingsStore::standard().setString(Preferences::Keys::uiLanguage, language));
        auto w = window();
        QCOMPARE(w->page(), SettingsPage::Ai); // where a first start opens
        AiPage *ai = w->aiPage();
        // The words name what is sent, so the whole sentence is compared and not just a part of
        // it.
        QCOMPARE(ai->sentLine(), line);
        QVERIFY(ai->statsSwitch()->isChecked());
        QVERIFY(ai->updatesSwitch()->isChecked());

        // Turned off here: stored, and the General page shows it; and the other way round.
        ai->statsSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::anonymousStats), std::optional(false));
        // Both pages show one stored setting, and the one that was not clicked has to follow at
        // once.
        QVERIFY(!w->generalPage()->anonymousStatsSwitch()->isChecked());
        ai->updatesSwitch()->click();
        QCOMPARE(SettingsStore::standard().boolean(Preferences::Keys::automaticUpdateChecks), std::optional(false));
        QVERIFY(!w->generalPage()->automaticUpdatesSwitch()->isChecked());
        // Off since the click on the AI page, so this one switches it on again and the AI page
        // must follow.
        w->generalPage()->anonymousStatsSwitch()->click();
        QVERIFY(Preferences::anonymousStats());
        QVERIFY(ai->statsSwitch()->isChecked());
    }

    void checkForUpdatesButtonBesideTheVersion()
    {
        {
            SettingsWindow w(SettingsHooks{});
            // isHidden() reports whether the button itself was hidden, so it works although the
            // window is never shown.
            QVERIFY(w.generalPage()->checkForUpdatesButton()->isHidden()); // no update flow: no button
        }
        int checks = 0;
        SettingsHooks hooks;
        hooks.checkForUpdates = [&] { ++checks; };
        SettingsWindow w(hooks);
        QPushButton *button = w.generalPage()->checkForUpdatesButton();
        QVERIFY(!button->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Check for Updates…"));
        button->click();
        QCOMPARE(checks, 1);
        setLanguage(QStringLiteral("zh"));
        // Stands in for the language picker: the page only announces the change, and the button's
        // new text arrives through whoever listens.
        Q_EMIT w.generalPage()->interfaceLanguageChanged();
        QTRY_COMPARE(button->text(), QStringLiteral("检查更新…"));
    }

    // Uses the real AutostartSwitch instead of the one in memory, so each click has to create or
    // remove a desktop entry in the private profile.
    void openAtLoginOverTheAutostartEntry()
    {
        SettingsHooks hooks;
        hooks.loginItem = std::make_shared<AutostartSwitch>();
        SettingsWindow w(hooks);
        GeneralPage *page = w.generalPage();
        const QString path = m_env->configHome() + QStringLiteral("/autostart/") + QString::fromUtf8(BuildConfig::appId)
                             + QStringLiteral(".desktop");
        QVERIFY(!page->openAtLoginSwitch()->isChecked());
        page->openAtLoginSwitch()->click();
        QVERIFY(QFile::exists(path));
        QVERIFY(page->openAtLoginSwitch()->isChecked());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The entry must match byte for byte and start this very program.
        QCOMPARE(file.readAll(), LoginItem::desktopEntry(QCoreApplication::applicationFilePath()));
        file.close();
        // Switched off elsewhere (the entry hidden): the page reads the entry, not its own state.
        QVERIFY(file.open(QIODevice::Append));
        // In an autostart entry Hidden=true means that it is to be ignored, so the file exists
        // while the login item counts as off.
        file.write("Hidden=true\n");
        file.close();
        // The page does not watch the file; it has to be told to read it again.
        page->readLoginItem();
        QVERIFY(!page->openAtLoginSwitch()->isChecked());
        page->openAtLoginSwitch()->click();
        // The first click switches the hidden entry on, this one off again, and off means that the
        // file is gone.
        page->openAtLoginSwitch()->click();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!page->openAtLoginSwitch()->isChecked());
    }

    // Changes the language on an open window and samples one text from each page, since a page
    // left out of the retranslation would keep its old words.
    void interfaceLanguageSwitchesLive()
    {
        auto w = window();
        w->show();
        GeneralPage *general = w->generalPage();
        const int zh = general->languagePicker()->findData(QStringLiteral("zh"));
        general->languagePicker()->setCurrentIndex(zh);
        Q_EMIT general->languagePicker()->activated(zh);
        QCOMPARE(Preferences::uiLanguage(), QStringLiteral("zh"));
        // A change of language is also reported to the shell, and just once.
        QCOMPARE(m_changes, 1);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin 设置"));
        QCOMPARE(w->sidebar()->item(0)->text(), QStringLiteral("AI 服务"));
        QCOMPARE(w->aiPage()->pageTitle()->text(), QStringLiteral("AI 服务"));
        QCOMPARE(w->aiPage()->keyField()->placeholderText(), QStringLiteral("输入 API Key"));
        QCOMPARE(w->usagePage()->caretToolbarSwitch()->accessibleName(), QStringLiteral("输入框"));
        QCOMPARE(w->permissionsPage()->accessibilityStatus()->label()->text(), QStringLiteral("未开启"));
        QCOMPARE(w->shortcutsPage()->recorder(ShortcutAction::Translate)->keyCap()->toolTip(),
                 QStringLiteral("点击后按下新的组合键，Esc 取消"));
        // Retranslating renews the entries' texts, and the selection has to survive that.
        QCOMPARE(general->languagePicker()->currentData().toString(), QStringLiteral("zh"));
        QCOMPARE(general->languagePicker()->itemText(0), QStringLiteral("跟随系统"));

        const int en = general->languagePicker()->findData(QStringLiteral("en"));
        // Goes back the other way, so texts must be looked up anew each time and not merely
        // replaced once.
        Q_EMIT general->languagePicker()->activated(en);
        QCOMPARE(w->sidebar()->item(4)->text(), QStringLiteral("General"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Settings"));
        // Entries join code and name, as in "JA · Japanese"; the separator must still be there
        // after two switches.
        QCOMPARE(w->usagePage()->targetPicker()->itemText(0).contains(QStringLiteral(" · ")), true);
    }

    void everyControlHasAnAccessibleName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }

    // Collects every visible control without a name and fails once with the whole list, so one run
    // shows all the gaps for that provider.
    void everyControlHasAnAccessibleName()
    {
        QFETCH(QString, language);
        setLanguage(language);
        // These two providers show different controls on the AI page, such as the link to a key
        // page or the address field, so both are walked through.
        for (Provider provider : {Provider::DeepSeek, Provider::OpenAICompatible}) {
            Preferences::setProvider(provider);
            auto w = window();
            w->show();
            QStringList unnamed;
            const auto widgets = w->findChildren<QWidget *>();
            for (QWidget *widget : widgets) {
                const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
                                     || qobject_cast<QLineEdit *>(widget) || qobject_cast<QListWidget *>(widget);
                // Leaves out hidden controls and parts inside a combo box, such as its line edit,
                // because the combo box is checked itself.
                if (!control || !widget->isVisibleTo(w.get()) || qobject_cast<QComboBox *>(widget->parentWidget()))
                    continue;
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
                // A name made only of blanks counts as missing. The class and object name recorded
                // here identify the control in the failure message.
                if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
            }
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
            // Names follow the language.
            const QString name = w->aiPage()->providerPicker()->accessibleName();
            QCOMPARE(name, language == QLatin1String("zh") ? QStringLiteral("服务商") : QStringLiteral("Provider"));
        }
    }
};

// Creates the QApplication that the windows, the focus checks and the event loop rely on.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
