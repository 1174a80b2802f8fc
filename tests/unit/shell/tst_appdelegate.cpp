/*
 * Runs AppDelegate with fake platform services and a local AI server, and checks what the user
 * would notice. Before each test, init() stores the provider settings, fills the platform with
 * fakes, builds bridge, controller and delegate in that order, and launches the delegate;
 * cleanup() takes them down in reverse. Tests then press grabbed key combinations, emit tray
 * signals or change the panel tone. They look for the effect in the server's requests, the capture
 * count, the menus and the delegate's signals. Work that runs asynchronously is awaited with the
 * retrying macros.
 */
#include "shell/appdelegate.h"
#include "shell/menubaricon.h"
#include "testtls.h"

#include "core/clock.h"
#include "core/network.h"
#include "core/prompts.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeglobalkeys.h"
#include "platform/fake/fakekeys.h"
#include "platform/fake/fakepanellook.h"
#include "platform/fake/fakepasteboard.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"
#include "run/screentext.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/secretstore.h"
#include "text/textbridge.h"
#include "testenvironment.h"
#include "updates/updates.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

// Lets the tone be stored in a QVariant, which the test data columns need. It has to stand outside
// any namespace and before the first use.
Q_DECLARE_METATYPE(platform::PanelTone)

namespace {

// Its pid is used both for the focused element and for the frontmost application, so the two agree
// unless a test breaks the link.
const platform::RunningApplication kEditor{4242, QStringLiteral("org.example.Editor"), 7};

// Reports permission as granted so that a capture is attempted, counts the attempt, and returns no
// image, as if nothing had been captured.
class NoCapture final : public RegionCapture
{
public:
    int captures = 0;
    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    QCoro::Task<std::optional<QImage>> captureRegion() override
    {
        ++captures;
        co_return std::nullopt;
    }
};

// Answers each image with an empty text.
class NoRecognizer final : public TextRecognizer
{
public:
    QCoro::Task<ScreenText::Recognition> recognize(QImage) override { co_return QString(); }
};

// The content of the first message in the request. A missing or misshapen part gives an empty
// string instead of a crash, so the comparison with the expected prompt fails plainly.
QString systemPrompt(const FakeAIServer::Request &request)
{
    return request.json().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
}

} // namespace

/// The delegate over fake platform services and the local AI service: what the shortcuts
/// and the menu start, the icon's busy state, applying shortcuts, reopening and quitting.
class TestAppDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Shared with Keychain, so a test can put a key straight into the map that the application
    // reads.
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<FakeAIServer> m_server;
    platform::Platform m_platform;
    // The plain pointers here own nothing. They point to fakes held by m_platform and are valid
    // from init() until cleanup() empties it.
    platform::fake::FakeAccessibility *m_accessibility = nullptr;
    platform::fake::FakeWorkspace *m_workspace = nullptr;
    platform::fake::FakeGlobalKeys *m_keys = nullptr;
    platform::fake::FakePanelLook *m_panelLook = nullptr;
    std::shared_ptr<platform::fake::FakeElement> m_field;
    platform::fake::FakeClock m_clock;
    // Lives as long as the test object, and init() does not reset its count. The screenshot test
    // expects exactly 1, so a capture started by another test would disturb it.
    NoCapture m_capture;
    NoRecognizer m_recognizer;
    Updates::Updater m_updater;
    // Each of these three is built with references to the ones before it, so they must be
    // destroyed from the last to the first.
    std::unique_ptr<TextBridge> m_bridge;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<AppDelegate> m_delegate;

    // Makes the field consist entirely of selected text: for "Hello" the value is the same five
    // characters and the range is {0, 5}. The three are set together so that they agree whichever
    // one is read.
    void select(const QString &text)
    {
        m_field->setSelectedText(text);
        m_field->setValue(text);
        m_field->setSelectedRange({0, text.size()});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Done once, before the first test starts its server.
        TestTls::trustInThisProcess();
    }
    // Released after the last test, not in cleanup(), so the shared network object can serve all
    // the tests.
    void cleanupTestCase() { Network::releaseShared(); }

    void init()
    {
        // Comes first because the lines below write settings and keys. The English set next is
        // what the expected window title and texts rely on.
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setString(Preferences::Keys::uiLanguage, QStringLiteral("en")));
        m_secrets = std::make_shared<MemorySecretStore>();
        Keychain::setStore(m_secrets);
        m_server = std::make_unique<FakeAIServer>();
        QVERIFY(m_server->listen());
        m_server->setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Bonjour")));
        Preferences::setProvider(Provider::OpenAICompatible);
        Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
        // Filed under the account name of the same provider that was selected above; under another
        // name the key would not be found for it.
        m_secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), QStringLiteral("sk-test"));
        Preferences::setModel(QStringLiteral("test-model"), Provider::OpenAICompatible);
        // The translating row expects FR, the reading rows ZH, so the target language alone
        // already tells which way a run went.
        Preferences::setTranslateTarget(QStringLiteral("FR"));

        m_platform = platform::Platform{};
        auto accessibility = std::make_unique<platform::fake::FakeAccessibility>();
        auto workspace = std::make_unique<platform::fake::FakeWorkspace>();
        auto keys = std::make_unique<platform::fake::FakeGlobalKeys>();
        // The plain pointers are taken before the moves, since a moved-from unique_ptr is empty.
        m_accessibility = accessibility.get();
        m_workspace = workspace.get();
        m_keys = keys.get();
        m_platform.backendName = QStringLiteral("fake");
        m_platform.accessibility = std::move(accessibility);
        m_platform.pasteboard = std::make_unique<platform::fake::FakePasteboard>();
        m_platform.keys = std::make_unique<platform::fake::KeyRecorder>();
        m_platform.modifiers = std::make_unique<platform::fake::FakeModifierState>();
        m_platform.workspace = std::move(workspace);
        m_platform.screens = std::make_unique<platform::FixedScreens>(QList<platform::ScreenInfo>{
            {QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 1.0, QStringLiteral("main")}});
        m_platform.globalKeys = std::move(keys);
        auto panelLook = std::make_unique<platform::fake::FakePanelLook>();
        m_panelLook = panelLook.get();
        m_platform.panelLook = std::move(panelLook);

        // Permission, focus and frontmost application are in place before the delegate is built,
        // so it launches into a complete desktop. No text is selected yet; a test that needs some
        // calls select().
        m_accessibility->setTrusted(true);
        m_field = platform::fake::FakeElement::create();
        m_field->setRole(QStringLiteral("AXTextArea"));
        m_accessibility->setFocused(m_field, kEditor.pid);
        m_workspace->setFrontmost(kEditor);

        m_bridge = std::make_unique<TextBridge>(m_platform);
        m_controller = std::make_unique<Controller>(m_platform, *m_bridge, m_capture, m_recognizer);
        m_delegate = std::make_unique<AppDelegate>(m_platform, *m_bridge, *m_controller, m_updater);
        // Set before the launch, so that waits begun while launching already use the fake clock.
        m_delegate->setSleeper(m_clock.sleeper());
        m_delegate->applicationDidFinishLaunching();
    }

    void cleanup()
    {
        // The delegate goes first, and the platform is emptied only after the three objects that
        // refer to it. The environment goes last, so it is still there while the others shut down.
        m_delegate.reset();
        m_controller.reset();
        m_bridge.reset();
        m_platform = platform::Platform{};
        m_server.reset();
        Keychain::setStore({});
        m_env.reset();
    }

    void launchShowsTheIconAndRegistersBothShortcuts()
    {
        QSystemTrayIcon *tray = m_delegate->statusItem();
        QVERIFY(tray);
        QCOMPARE(tray->toolTip(), QStringLiteral("Tavrin"));
        QVERIFY(!tray->icon().isNull());
        QCOMPARE(tray->contextMenu(), m_delegate->statusMenu());
        // Grabs are looked up by number: 2 is the translate shortcut, 3 the screenshot one. The
        // tests below press these same combinations.
        QCOMPARE(m_keys->grabs().value(2), (platform::fake::FakeGlobalKeys::Combination{14, 768}));
        QCOMPARE(m_keys->grabs().value(3), (platform::fake::FakeGlobalKeys::Combination{19, 768}));
        // Run from the build tree: never registered to start at login.
        QVERIFY(!Preferences::loginItemEnabledOnce());
    }

    void translateShortcutFollowsTheFocusedField_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("frontmost");
        QTest::addColumn<bool>("focusKnown");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("read");
        QTest::newRow("editable field: translate") << "AXTextArea" << true << true << "FR" << false;
        QTest::newRow("read-only text: read") << "AXStaticText" << true << true << "ZH" << true;
        // Replace would paste into text of unknown kind (a terminal's output): read it.
        QTest::newRow("no frontmost application: read") << "AXTextArea" << false << true << "ZH" << true;
        QTest::newRow("focused element not found: read") << "AXTextArea" << true << false << "ZH" << true;
    }

    void translateShortcutFollowsTheFocusedField()
    {
        QFETCH(QString, role);
        QFETCH(bool, frontmost);
        QFETCH(bool, focusKnown);
        QFETCH(QString, language);
        QFETCH(bool, read);
        m_field->setRole(role);
        // The value is not settable in any row, yet the first row must still translate. The choice
        // therefore rests on the role, the frontmost application and the known focus.
        m_field->setSettable(platform::ax::Value, false);
        select(QStringLiteral("Hello"));
        if (!frontmost)
            m_workspace->setFrontmost(std::nullopt);
        // The selection itself is still read through the system-wide element.
        if (!focusKnown)
            m_accessibility->applicationElement(kEditor.pid)->set(platform::ax::FocusedUIElement, std::nullopt);
        // Attached before the key press, so that the first change cannot be missed.
        QSignalSpy icon(m_delegate.get(), &AppDelegate::iconChanged);

        QVERIFY(m_keys->press(14, 768));
        // The request is sent asynchronously, so the check retries for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
        const TranslateLanguage target = Languages::language(language);
        // Builds the expected mode from the row: the first row translates into FR, the other three
        // read in ZH. The whole system prompt is then compared, not just the language.
        const RewriteMode mode = read ? RewriteMode::read(target, false) : RewriteMode::translate(target);
        QCOMPARE(systemPrompt(m_server->requests().first()), Prompts::system(mode));
        // The icon fills while the request runs and empties when it ends.
        QTRY_COMPARE_WITH_TIMEOUT(icon.size(), 2, 10000);
        QCOMPARE(icon.at(0).at(0).toBool(), true);
        QCOMPARE(icon.at(1).at(0).toBool(), false);
        QVERIFY(!m_delegate->isBusy());
    }

    void screenshotShortcutStartsACapture()
    {
        QVERIFY(m_keys->press(19, 768));
        QTRY_COMPARE_WITH_TIMEOUT(m_capture.captures, 1, 10000);
        // The capture gave no image, so there is nothing to send to the server.
        QVERIFY(m_server->requests().isEmpty());
    }

    void appliedShortcutRunsTheSameAction()
    {
        const Shortcut f5{96, Shortcut::command, QStringLiteral("F5")};
        QCOMPARE(m_delegate->applyShortcut(ShortcutAction::Translate, f5), ShortcutResult::ok(f5));
        // Applying a new shortcut also lets go of the old one: nothing answers to the former
        // combination any more.
        QVERIFY(!m_keys->press(14, 768));
        select(QStringLiteral("Hello"));
        QVERIFY(m_keys->press(96, Shortcut::command));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 10000);
        // Translate holds this combination now, so Screenshot is refused it.
        QCOMPARE(m_delegate->applyShortcut(ShortcutAction::Screenshot, f5), ShortcutResult::usedByOther());
        // Passing no shortcut goes back to the default, and the result names the default that was
        // put in place.
        QCOMPARE(m_delegate->applyShortcut(ShortcutAction::Translate, std::nullopt),
                 ShortcutResult::ok(ShortcutActions::defaultShortcut(ShortcutAction::Translate)));
    }

    void reopenShowsAboutUntilThereIsASettingsWindow()
    {
        m_delegate->reopen();
        QDialog *about = nullptr;
        // Looks through the top-level windows again on each retry and takes the first visible
        // dialog; hidden ones are passed over. The cast in the last return is needed because both
        // returns must have the same type for the lambda.
        QTRY_VERIFY_WITH_TIMEOUT((about = [] {
                                     for (QWidget *w : QApplication::topLevelWidgets()) {
                                         if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                                             return d;
                                     }
                                     return static_cast<QDialog *>(nullptr);
                                 }()) != nullptr,
                                 5000);
        QCOMPARE(about->windowTitle(), QStringLiteral("About Tavrin"));
        // A small box of fixed size: nothing to maximise or minimise; the application's icon.
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QVERIFY(!(about->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
        QVERIFY(about->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!about->windowIcon().pixmap(32, 32).isNull());
        // Joins the label texts with line breaks, so that a fragment cannot match across two
        // labels. The whole text is printed if a check fails.
        const QString texts = [&] {
            QString all;
            for (QLabel *l : about->findChildren<QLabel *>())
                all += l->text() + u'\n';
            return all;
        }();
        QVERIFY2(texts.contains(QStringLiteral("Version ")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral(">tavrin.app</a>")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral(">github.com/tavrin-app/tavrin</a>")), qPrintable(texts));
        about->close();

        int opened = 0;
        // From here on reopening calls this function, and the count shows that it ran exactly
        // once.
        m_delegate->setOpenSettings([&] { ++opened; });
        m_delegate->reopen();
        QCOMPARE(opened, 1);
    }

    void clicksOnTheIconOpenTheMenu_data()
    {
        // The second column is the expected visibility. A double click must leave the menu closed,
        // after the first signal and after the second.
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("opens");
        QTest::newRow("left click, Activate") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("ContextMenu") << QSystemTrayIcon::Context << true;
        QTest::newRow("middle click, SecondaryActivate") << QSystemTrayIcon::MiddleClick << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
    }

    void clicksOnTheIconOpenTheMenu()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, opens);
        // The tray has its context menu and this separate one for clicks; both must offer the same
        // number of actions.
        QMenu *popup = m_delegate->popupMenu();
        QVERIFY(popup);
        // Complete before it is shown, as the exported one.
        QVERIFY(popup->actions().size() >= 7);
        QCOMPARE(popup->actions().size(), m_delegate->statusMenu()->actions().size());
        // Emitting the signal takes the place of a real click. The handler has to return while the
        // menu is open, since a menu run in its own event loop would block the test here.
        Q_EMIT m_delegate->statusItem()->activated(reason);
        QCOMPARE(popup->isVisible(), opens);
        // A second click while it is open opens no second one.
        Q_EMIT m_delegate->statusItem()->activated(reason);
        QCOMPARE(popup->isVisible(), opens);
        // Closes the menu so that it is not still open when cleanup() destroys the delegate.
        popup->hide();
    }

    void iconFollowsWhatTheDesktopSaysOfItsPanel_data()
    {
        QTest::addColumn<platform::PanelTone>("tone");
        QTest::addColumn<QColor>("ink");
        // Without a known tone, the expected ink is computed from the application's palette
        // instead of being fixed.
        QTest::newRow("dark panel: white") << platform::PanelTone::dark << QColor(Qt::white);
        QTest::newRow("light panel: black") << platform::PanelTone::light << QColor(Qt::black);
        QTest::newRow("nothing said: the palette's")
            << platform::PanelTone::unknown << MenuBarIcon::colorFor(QApplication::palette());
    }

    void iconFollowsWhatTheDesktopSaysOfItsPanel()
    {
        QFETCH(platform::PanelTone, tone);
        QFETCH(QColor, ink);
        // Announced live, after the launch: the icon is drawn again at once.
        m_panelLook->setTone(tone == platform::PanelTone::dark ? platform::PanelTone::light : platform::PanelTone::dark);
        // Attached after the opposite tone was set, so that preparation is not counted. For a dark
        // row the tone goes from light to dark, which is a real change and must redraw once.
        QSignalSpy redrawn(m_delegate.get(), &AppDelegate::iconChanged);
        m_panelLook->setTone(tone);
        QCOMPARE(redrawn.size(), 1);
        const QImage image = m_delegate->statusItem()->icon().pixmap(QSize(36, 36)).toImage();
        // Finds the first fully opaque pixel, row by row. Smoothed edges are partly transparent
        // and are skipped, as they are no exact sample of the ink.
        std::optional<QRgb> drawn;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    drawn = image.pixel(x, y);
        QVERIFY(drawn);
        // Both sides are compared as opaque colours, so transparency plays no part.
        QCOMPARE(QColor(*drawn).rgb(), ink.rgb());
    }

    void secondQuitDoesNothing()
    {
        // Quitting is announced by a signal, so the test process keeps running and the second call
        // can be observed.
        QSignalSpy quit(m_delegate.get(), &AppDelegate::quitRequested);
        m_delegate->quit();
        m_delegate->quit();
        QCOMPARE(quit.size(), 1);
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
