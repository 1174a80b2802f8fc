// The caret toolbar against real applications: mousepad and a Qt widgets program, driven
// with xdotool in tests/desktop/session.sh, seen through XInput 2, the window manager's
// properties and the accessibility bus.

#include "core/settingsstore.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "settings/preferences.h"
#include "text/focusedfield.h"
#include "text/textbridge.h"
#include "toolbar/carettoolbar.h"
#include "toolbar/carettoolbarpanel.h"
#include "desktoptools.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DesktopTools;
using platform::ax::FocusedUIElement;

// Drives one live CaretToolbar with real pointer and key input sent to separate editor processes,
// and checks when the bar shows, where it stands, which run a click starts and what takes it away.
// The platform, the text bridge and the toolbar are built once and shared by the tests, while the
// recorded runs and the two bar preferences are reset before each one. A test starts its own
// application, waits until that application holds the focus, sends input and then polls, because
// the events come back through X and the accessibility bus in their own time. The test that
// switches accessibility off must stay last, since the others depend on it.
class ToolbarDesktopTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the platform, the bridge and the toolbar, so it is destroyed after them.
    // cleanupTestCase does not reset it.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::Platform> m_platform;
    // Borrowed from a smart pointer inside m_platform, like m_events below: valid only between
    // initTestCase and the reset of the platform in cleanupTestCase.
    platform::SessionWatch *m_session = nullptr;       // the platform's
    platform::GlobalEventMonitor *m_events = nullptr; // the platform's
    std::unique_ptr<TextBridge> m_bridge;
    std::unique_ptr<CaretToolbar> m_toolbar;
    // Filled by the callback given to setRun, which records a mode instead of carrying it out. It
    // is emptied before every test row, so a test can expect an exact count.
    QList<RewriteMode> m_runs;
    QTemporaryDir m_files;

    platform::Accessibility &accessibility() { return *m_platform->accessibility; }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes a Qt program publish its accessibility tree without waiting for the desktop to ask
        // for it; the tests find the focused field through that tree.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Only this process is scaled: the applications draw and report in X's pixels.
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        return env;
    }

    static bool xdotool(const QStringList &args) { return run(QStringLiteral("xdotool"), args).exitCode == 0; }

    /// Moves the pointer to a point of Qt's top-left coordinates: X's pixels are those
    /// times the scale of the one screen at the origin (QT_SCALE_FACTOR).
    static bool moveTo(QPointF qt)
    {
        const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
        // xdotool takes whole pixels, so the product is rounded: at a scale of 1.5, a Qt x of
        // 100.4 becomes 150.6 and the pointer goes to 151.
        return xdotool({QStringLiteral("mousemove"), QString::number(qRound(qt.x() * scale)),
                        QString::number(qRound(qt.y() * scale))});
    }

    bool startMousepad(App &app, const QString &text, QString *path = nullptr)
    {
        if (!DesktopTools::startEditor(app, m_files.path(), text, environment(), path))
            return false;
        return waitForFocus(app);
    }

    bool startWidgets(App &app, const QStringList &args)
    {
        if (!app.start(QStringLiteral(TAVRIN_TEXTWIDGETS), args, environment()))
            return false;
        // A complete line of output is enough, whatever it says, and stays unread. Otherwise what
        // has arrived so far is read and searched for "ready", which also accepts the word without
        // a line end.
        if (!waitUntil([&] { return app.process()->canReadLine() || app.process()->readAllStandardOutput().contains("ready"); }))
            return false;
        return waitForFocus(app);
    }

    bool waitForFocus(const App &app)
    {
        // Two separate sources must agree before input is sent: the accessibility bus has to give
        // a focused element for the process, and the session has to name that same process as
        // frontmost. Keys sent earlier could land in another window. The frontmost application can
        // be absent for a moment, so it is tested before its pid is read.
        return waitUntil([&] {
            return TextBridge::element(*accessibility().application(app.pid()), FocusedUIElement).has_value()
                && m_session->frontmostApplication() && m_session->frontmostApplication()->pid == app.pid();
        });
    }

    std::optional<platform::ElementRef> focused(const App &app)
    {
        return TextBridge::element(*accessibility().application(app.pid()), FocusedUIElement);
    }

    /// The on-screen rectangle of characters of the focused field, top-left origin.
    std::optional<QRectF> characters(const App &app, platform::TextRange range)
    {
        // Looked up afresh on each call, so the answer follows the current focus. Without a
        // focused element the result is empty, and callers must check it before use.
        const auto e = focused(app);
        if (!e)
            return std::nullopt;
        return TextBridge::bounds(**e, range);
    }

    // In the platform's coordinates, where y grows upwards; pass it through Geometry::toQt before
    // aiming the pointer with it. Empty while there is no panel.
    QRectF barFrame() const { return m_toolbar->panel() ? m_toolbar->panel()->frame() : QRectF(); }
    // A bar on its way out may still be visible, so "shown" needs both conditions. Tests that wait
    // for the bar to go ask isVisible alone, which covers the whole of the hiding.
    bool barShown() const { return m_toolbar->isVisible() && !m_toolbar->hiding(); }
    qreal primaryHeight() const { return m_platform->screens->primaryHeight(); }

    /// Waits out the selection-key window and more, showing the bar never appeared.
    bool staysHidden(int ms = 2600)
    {
        // The wait is turned round: it ends early, with false, as soon as the bar is seen, and
        // gives true only after the full time has passed. Each successful call therefore costs all
        // of its milliseconds.
        return !waitUntil([&] { return m_toolbar->isVisible(); }, ms);
    }

    void hideBar()
    {
        m_toolbar->hide();
        QVERIFY(waitUntil([&] { return !m_toolbar->isVisible(); }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        m_platform = platform::createPlatform();
        QVERIFY(m_platform->keys->canPostKeys());
        // Trust is requested only if it is not there already. The session watch is asked
        // separately below, because it keeps its own view of the same switch.
        QVERIFY2(accessibility().isProcessTrusted() || accessibility().requestTrust(), "the accessibility bus is not enabled");
        m_session = m_platform->session.get();
        QVERIFY(m_session->isAvailable());
        QVERIFY(m_session->isAccessibilityTrusted());
        m_events = m_platform->globalEvents.get();
        QVERIFY2(m_events->isAvailable(), "no XInput 2.2");
        m_bridge = std::make_unique<TextBridge>(*m_platform);
        // The toolbar is handed parts of the platform and a plain pointer to the bridge, so both
        // must exist before it and outlive it.
        m_toolbar = std::make_unique<CaretToolbar>(accessibility(), *m_platform->screens, *m_session, m_events,
                                                   nullptr, m_bridge.get());
        // Set before start, so no click on the bar can come before there is something to record
        // it.
        m_toolbar->setRun([this](const RewriteMode &mode) { m_runs.append(mode); });
        m_toolbar->start();
    }

    void init()
    {
        m_runs.clear();
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, true));
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, true));
    }

    void cleanupTestCase()
    {
        // Users go before what they use: the toolbar, then the bridge, then the platform that owns
        // the session and the event monitor. Resetting an empty pointer does nothing, so this also
        // works after a setup that stopped halfway.
        m_toolbar.reset();
        m_bridge.reset();
        m_events = nullptr;
        m_session = nullptr;
        m_platform.reset();
    }

    void keyboardSelectionShowsBarBesideIt()
    {
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Hello wonderful world\nsecond line\n")));
        // Puts the caret at the start of the text, so the next key selects from the first word
        // whatever position the editor opened with.
        QVERIFY(keys({QStringLiteral("ctrl+Home")}));
        QElapsedTimer sinceKey;
        QVERIFY(keys({QStringLiteral("shift+ctrl+Right")}));
        // Started once the key has been sent, so the logged time leaves out the sending. It is
        // only reported; the limit is the 20 seconds of the wait.
        sinceKey.start();
        QVERIFY(waitUntil([&] { return barShown(); }, 20000));
        qInfo("bar shown %lld ms after the selection key", qint64(sinceKey.elapsed()));
        QVERIFY(!m_toolbar->mouseAnchorPID());
        QCOMPARE(m_toolbar->model().reading(), false);

        // Beside the selection: starting 6 points right of it, 6 below it.
        const std::optional<FocusedField> field = FocusedField::current(accessibility(), *m_platform->screens,
                                                                        *m_session->frontmostApplication());
        QVERIFY(field && field->hasSelection);
        const QRectF bar = barFrame();
        QCOMPARE(bar.x(), field->caretRect.right() + 6);
        // With y growing upwards, QRectF::bottom() is the larger y and so the bar's upper edge on
        // screen, while caretRect.top() is the selection's lower edge. A selection from y 500 to
        // 520 wants the bar's upper edge at 494, give or take 1.
        QVERIFY2(qAbs(bar.bottom() - (field->caretRect.top() - 6)) <= 1, "the bar is not just below the selection");
        // This application never took the focus.
        QCOMPARE(m_session->frontmostApplication()->pid, mousepad.pid());
        // No window of this process has the keyboard focus, the bar's panel included.
        QVERIFY(!QGuiApplication::focusWindow());
    }

    void selectAllShowsBar()
    {
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Everything at once ")));
        // Some typing, then Ctrl+A, which the monitor must recognise.
        const auto before = std::chrono::steady_clock::now();
        QVERIFY(keys({QStringLiteral("End"), QStringLiteral("a")}));
        QVERIFY(keys({QStringLiteral("ctrl+a")}));
        // Compared with a time taken before the keys were sent, so a selection key from an earlier
        // test cannot satisfy it. Waiting here first also tells a key that was not recognised from
        // a bar that did not show.
        QVERIFY(waitUntil([&] { return m_toolbar->lastSelectionKey() >= before; }, 20000));
        QVERIFY(waitUntil([&] { return barShown(); }, 20000));
        QVERIFY(!m_toolbar->mouseAnchorPID());
    }

    void typingHidesBarAndKeepsEveryCharacter()
    {
        App mousepad;
        QString path;
        QVERIFY(startMousepad(mousepad, QStringLiteral("alpha beta"), &path));
        QVERIFY(keys({QStringLiteral("ctrl+End"), QStringLiteral("shift+ctrl+Left")}));
        QVERIFY(waitUntil([&] { return barShown(); }, 20000));

        // The typed text goes to mousepad while the bar is on screen and after it goes.
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("xyz typed")}));
        QVERIFY(waitUntil([&] { return !m_toolbar->isVisible(); }, 20000));
        // "beta" was selected: the first typed key replaced it.
        const QString expected = QStringLiteral("alpha xyz typed");
        std::optional<QString> value;
        // The editor handles the keys in its own time, so its text is polled. The value is kept
        // outside the lambda to let a failure print the last text read.
        QVERIFY2(waitUntil([&] {
                     const auto e = focused(mousepad);
                     value = e ? TextBridge::string(**e, platform::ax::Value) : std::nullopt;
                     return value == expected;
                 }),
                 qPrintable(value.value_or(QStringLiteral("(no value)"))));
        QVERIFY2(staysHidden(), "ordinary typing showed the bar");
        QVERIFY(!QGuiApplication::focusWindow());

        // When the editor quits, its process id is forgotten, so a new process that
        // reuses it gets its accessibility switched on again.
        const qint64 pid = mousepad.pid();
        QVERIFY(m_toolbar->accessibilityEnabledPIDs().contains(pid));
        QVERIFY(m_bridge->exposedPIDs().contains(pid));
        mousepad.stop();
        QVERIFY(waitUntil([&] { return !m_toolbar->accessibilityEnabledPIDs().contains(pid); }, 20000));
        // Checked without a wait: by the time the toolbar has dropped the process id, the bridge
        // must have dropped it too.
        QVERIFY(!m_bridge->exposedPIDs().contains(pid));
    }

    void mouseDragAndDoubleClickShowBarAtMouse_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("drag") << "drag";
        QTest::newRow("double click") << "double";
    }

    void mouseDragAndDoubleClickShowBarAtMouse()
    {
        QFETCH(QString, gesture);
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Hello wonderful world\n")));
        // The range is a start and a length: "Hello " fills offsets 0 to 5, so the word begins at
        // 6 and runs for 9 characters.
        const std::optional<QRectF> word = characters(mousepad, {6, 9}); // "wonderful"
        QVERIFY(word);
        const qreal y = word->center().y();
        if (gesture == QLatin1String("drag")) {
            // Press and release both fall one point inside the word's edges, so the drag stays on
            // the word.
            QVERIFY(moveTo(QPointF(word->left() + 1, y)));
            QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
            QVERIFY(moveTo(QPointF(word->right() - 1, y)));
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        } else {
            QVERIFY(moveTo(word->center()));
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        }
        QVERIFY(waitUntil([&] { return barShown(); }, 20000));
        // This is what tells a mouse selection from a keyboard one, which leaves the anchor empty:
        // it holds the process the gesture was made in.
        QCOMPARE(m_toolbar->mouseAnchorPID(), std::optional<qint64>(mousepad.pid()));
        // At the mouse: 7 points right of it (the 1-point mouse rectangle and the gap).
        const QPointF mouse = m_platform->screens->mouseLocation();
        QCOMPARE(barFrame().x(), mouse.x() + 7);
        // y grows upwards here as well: with the mouse at y 400 the bar's upper edge is expected
        // at 390, within a point.
        QVERIFY(qAbs(barFrame().bottom() - (mouse.y() - 10)) <= 1);

        // The next click in the text, or the first key, takes it away.
        if (gesture == QLatin1String("drag")) {
            // The two rows share the work: the drag row checks that a plain click on the same line
            // dismisses the bar, the double-click row that a key does.
            QVERIFY(moveTo(QPointF(word->left() - 20, y)));
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        } else {
            QVERIFY(keys({QStringLiteral("Right")}));
        }
        QVERIFY(waitUntil([&] { return !m_toolbar->isVisible(); }, 20000));
        QVERIFY(!m_toolbar->mouseAnchorPID());
    }

    // The press and the release keep the places they happened at, however late this thread
    // gets to them: a drag made while it is busy is still a drag, and the bar shows.
    void dragWhileTheMainThreadIsBusyStaysADrag()
    {
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Busy hands drag words\n")));
        const std::optional<QRectF> word = characters(mousepad, {5, 5}); // "hands"
        QVERIFY(word);
        const qreal y = word->center().y();
        QVERIFY(moveTo(QPointF(word->left() + 1, y)));
        // The whole gesture goes into one xdotool command, so moveTo cannot be used for its middle
        // step and the same conversion to X's pixels is done here.
        const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
        // One xdotool run presses, drags and lets go, at a hand's pace (a fifth of a second
        // between the steps), while this thread waits for it without dispatching anything.
        QProcess drag;
        drag.start(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                                               QStringLiteral("mousemove"), QString::number(qRound((word->right() - 1) * scale)),
                                               QString::number(qRound(y * scale)), QStringLiteral("sleep"), QStringLiteral("0.2"),
                                               QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY(drag.waitForFinished(waitTimeoutMs));
        QCOMPARE(drag.exitCode(), 0);
        // When the queued events are handled, the pointer already rests where the button was let
        // go. A press placed by asking for the pointer then would coincide with the release and
        // look like a click.
        QVERIFY2(waitUntil([&] { return barShown(); }, 20000), "the drag was taken for a click");
        QCOMPARE(m_toolbar->mouseAnchorPID(), std::optional<qint64>(mousepad.pid()));
        QVERIFY(keys({QStringLiteral("Right")}));
        QVERIFY(waitUntil([&] { return !m_toolbar->isVisible(); }, 20000));
    }

    void clickOnBarStartsRun_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("editable text: translate") << false;
        QTest::newRow("read-only text: read") << true;
    }

    void clickOnBarStartsRun()
    {
        QFETCH(bool, readOnly);
        // The two targets differ on purpose of the check below: a run with the wrong preference
        // behind it would carry the wrong language. Editable text must use FR, read-only text JA.
        QVERIFY(SettingsStore::standard().setString(Preferences::Keys::translateTarget, QStringLiteral("FR")));
        QVERIFY(SettingsStore::standard().setString(Preferences::Keys::screenshotTarget, QStringLiteral("JA")));
        App app;
        QVERIFY(startWidgets(app, {QStringLiteral("--focus"), readOnly ? QStringLiteral("view") : QStringLiteral("edit"),
                                   QStringLiteral("--view"), QStringLiteral("Read this sentence please"),
                                   QStringLiteral("--edit"), QStringLiteral("Edit this sentence please")}));
        // "Read" and "Edit" are both four letters long, so "this" starts at offset 5 in either
        // field and one range serves both rows.
        const std::optional<QRectF> word = characters(app, {5, 4}); // "this"
        QVERIFY(word);
        QVERIFY(moveTo(word->center()));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QVERIFY(waitUntil([&] { return barShown(); }, 20000));
        QCOMPARE(m_toolbar->model().reading(), readOnly);

        // Into the bar's run button (its left part), with a real click.
        const QRectF bar = platform::Geometry::toQt(barFrame(), primaryHeight());
        QVERIFY(moveTo(QPointF(bar.left() + 30, bar.center().y())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(waitUntil([&] { return !m_runs.isEmpty(); }, 20000));
        // The wait ends at the first run; this then makes sure the one click did not record a
        // second.
        QCOMPARE(m_runs.size(), 1);
        QCOMPARE(m_runs.first(), readOnly ? RewriteMode::read(Languages::language(QStringLiteral("JA")), false)
                                          : RewriteMode::translate(Languages::language(QStringLiteral("FR"))));
        QVERIFY(waitUntil([&] { return !m_toolbar->isVisible(); }, 20000));
        // The application kept the focus: the click did not activate this one.
        QCOMPARE(m_session->frontmostApplication()->pid, app.pid());
        QVERIFY(!QGuiApplication::focusWindow());
    }

    void passwordFieldNeverShowsBar()
    {
        App app;
        QVERIFY(startWidgets(app, {QStringLiteral("--focus"), QStringLiteral("password")}));
        // Selects from the end of the field back to its start, the kind of keyboard selection that
        // shows the bar in ordinary text.
        QVERIFY(keys({QStringLiteral("End"), QStringLiteral("shift+Home")}));
        QVERIFY2(staysHidden(), "a keyboard selection in a password field showed the bar");
        const auto field = focused(app);
        QVERIFY(field);
        const std::optional<QRectF> frame = FocusedField::frame(**field, *m_platform->screens);
        QVERIFY(frame);
        const QRectF qt = platform::Geometry::toQt(*frame, primaryHeight());
        // Aimed 20 points inside the field's left edge and halfway down, after turning its frame
        // into Qt's top-left coordinates.
        QVERIFY(moveTo(QPointF(qt.left() + 20, qt.center().y())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QVERIFY2(staysHidden(1500), "a double click in a password field showed the bar");
    }

    // Last: it switches the session's accessibility off for a moment.
    void accessibilitySwitchIsWatched()
    {
        const auto setEnabled = [](bool on) {
            QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Set"));
            // Properties.Set expects its value as a D-Bus variant, hence the QDBusVariant; a bare
            // bool would give the message another signature. The call blocks for up to 5 seconds,
            // and an error or a timeout comes back as another message type, so the lambda returns
            // false.
            set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
            return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        };
        QVERIFY(m_session->isAccessibilityTrusted());
        QVERIFY(setEnabled(false));
        // The reply only says the property was set. The session watch learns of it through its own
        // channel, so its answer is polled in both directions.
        QVERIFY(waitUntil([&] { return !m_session->isAccessibilityTrusted(); }, 20000));
        QVERIFY(setEnabled(true));
        QVERIFY(waitUntil([&] { return m_session->isAccessibilityTrusted(); }, 20000));
    }
};

QTEST_MAIN(ToolbarDesktopTest)
#include "tst_toolbardesktop.moc"
