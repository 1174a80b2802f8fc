// Reading and replacing selections of real applications (mousepad, a Qt widgets
// program) through the X11 backend: AT-SPI, XTest, the CLIPBOARD. Runs inside
// tests/desktop/session.sh; the clipboard is checked from outside with xclip.

#include "core/caretlog.h"
#include "core/settingsstore.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "text/focusedfield.h"
#include "text/frontmostname.h"
#include "text/pasteboardsnapshot.h"
#include "text/textbridge.h"
#include "desktoptools.h"
#include "pasteonlyaccessibility.h"
#include "testenvironment.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <optional>

#include <csignal>

using platform::ax::FocusedUIElement;

namespace {


using namespace DesktopTools;

// The identifier is left empty, so whatever takes this record has to work from the process and the
// window alone. Checks on an identifier therefore use what the workspace itself reports.
platform::RunningApplication running(const App &app)
{
    return {app.pid(), QString(), app.window().toULongLong()};
}

} // namespace

// The platform and the bridge over it live for the whole run, while the note capture and the
// clipboard owner last for one test or one data row. A typical test makes a clipboard owner,
// starts an application, selects text with real key presses, waits until the selection shows on
// the bus, then reads or replaces it through the bridge. It checks the notes for the route taken
// and asks an outside client what the clipboard holds.
class TextDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::Platform> m_platform;
    // Built over *m_platform and declared after it, so it is destroyed first even without
    // cleanupTestCase().
    std::unique_ptr<TextBridge> m_bridge;
    // Each test's notes, the first one included even when an earlier test made it.
    std::optional<CaretLog::Capture> m_log;
    QTemporaryDir m_files;

    // Hands over the notes gathered since the last call, so a test that needs them twice must keep
    // the list. It needs an engaged m_log, which holds only between init() and cleanup().
    QStringList takeLog() { return m_log->take(); }

    platform::Accessibility &accessibility() { return *m_platform->accessibility; }

    // One environment serves both toolkits: the QT_ variable means nothing to GTK, and the GTK
    // ones nothing to Qt.
    QProcessEnvironment environment(bool accessible) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (accessible) {
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        } else {
            // GTK without its accessibility bridge: the application is not on the bus.
            env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
            // GTK_MODULES can load the accessibility bridge as a module by itself, so it has to go
            // too.
            env.remove(QStringLiteral("GTK_MODULES"));
        }
        return env;
    }

    // With accessible false there is no object on the bus to wait for, and waitForFocus() would
    // only run out its time. Such tests cannot use focused() or waitForSelection() either; the
    // outcome of the read shows whether the keys arrived.
    bool startMousepad(App &app, const QString &text, bool accessible = true)
    {
        if (!startEditor(app, m_files.path(), text, environment(accessible)))
            return false;
        return !accessible || waitForFocus(app);
    }

    bool startWidgets(App &app, const QStringList &args)
    {
        if (!app.start(QStringLiteral(TAVRIN_TEXTWIDGETS), args, environment(true)))
            return false;
        // A complete line of output ends this wait, and so does the word "ready" before its line
        // end has come. Only then is the bus asked for the focus, so the time the program takes to
        // start is not charged to waitForFocus().
        if (!waitUntil([&] { return app.process()->canReadLine() || app.process()->readAllStandardOutput().contains("ready"); }))
            return false;
        return waitForFocus(app);
    }

    // The application's text object has told the bus it holds the focus.
    bool waitForFocus(const App &app)
    {
        return waitUntil([&] {
            platform::ElementRef root = accessibility().application(app.pid());
            return TextBridge::element(*root, FocusedUIElement).has_value();
        });
    }

    // Looks the focus up anew on each call, so the answer follows the application. It is empty
    // when nothing is reported as focused; check it before the double dereference, which goes
    // through the optional and then the element reference.
    std::optional<platform::ElementRef> focused(const App &app)
    {
        return TextBridge::element(*accessibility().application(app.pid()), FocusedUIElement);
    }

    // Key presses reach the application asynchronously, so the selection is polled. An empty
    // `expected` matches only an element that answers with an empty string: a missing answer is
    // nullopt, which does not equal QString(), so a failed lookup never passes for "nothing
    // selected".
    bool waitForSelection(const App &app, const QString &expected)
    {
        return waitUntil([&] {
            auto e = focused(app);
            return e && TextBridge::string(**e, platform::ax::SelectedText) == expected;
        });
    }

    std::optional<QString> read()
    {
        // Drops older notes, so the takeLog() after a read tells about that read alone.
        takeLog();
        // waitFor() runs an event loop until the coroutine ends, so this process goes on handling
        // its own events meanwhile. The test that reads its own window depends on that.
        return QCoro::waitFor(m_bridge->selectedText());
    }

    // Another process owns the CLIPBOARD with text, an image and any extra types.
    bool ownClipboard(const QString &text, const QStringList &extra = {})
    {
        const QString png = m_files.filePath(QStringLiteral("image.png"));
        QFile f(png);
        if (!f.open(QIODevice::WriteOnly) || f.write(pngBytes()) < 0)
            return false;
        // The owner gets the image as a path, so the data must be flushed to the file before the
        // process starts.
        f.close();
        stopOwner();
        m_owner = std::make_unique<QProcess>();
        // An extra is written as type=value, or as type=@path to take the bytes from a file, as
        // the large data test does.
        m_owner->start(QStringLiteral(TAVRIN_TEXTWIDGETS), QStringList{QStringLiteral("--own-clipboard"), text, png} + extra);
        if (!m_owner->waitForStarted(5000))
            return false;
        // A started process does not own the selection yet. Waiting until an outside client gets
        // the new text keeps a test from working on what the clipboard held before.
        return waitUntil([&] { return xclip(QStringLiteral("UTF8_STRING")).out == text.toUtf8(); });
    }
    std::unique_ptr<QProcess> m_owner;

    // Does nothing without an owner, so it can be called at any time. A process halted by SIGSTOP
    // does not act on SIGTERM until it is continued, but SIGKILL ends it regardless; the second
    // step therefore also covers a test that failed while its owner was stopped.
    void stopOwner()
    {
        if (m_owner) {
            m_owner->terminate();
            if (!m_owner->waitForFinished(3000)) {
                m_owner->kill();
                m_owner->waitForFinished(3000);
            }
            m_owner.reset();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true));
        m_platform = platform::createPlatform();
        // Both the Copy route and the paste route press keys, so without this nothing after it
        // could work.
        QVERIFY(m_platform->keys->canPostKeys());
        QVERIFY2(accessibility().isProcessTrusted() || accessibility().requestTrust(), "the accessibility bus is not enabled");
        m_bridge = std::make_unique<TextBridge>(*m_platform);
        // The log takes the frontmost application's name from this platform's workspace;
        // cleanupTestCase() takes that back before the platform goes.
        CaretLog::setFrontmostApplication(frontmostApplicationName(*m_platform->workspace));
    }

    // Qt Test calls init() and cleanup() around each data row, not just each test function, so a
    // row never sees the notes or the clipboard owner of the row before.
    void init() { m_log.emplace(CaretLog::Capture::Echo::on); }

    void cleanup()
    {
        stopOwner();
        m_log.reset();
    }

    void cleanupTestCase()
    {
        // The order is the reverse of the setup: first the log's tie to the workspace, then the
        // bridge built over the platform, and the platform last.
        CaretLog::setFrontmostApplication({});
        m_bridge.reset();
        m_platform.reset();
    }

    void readsMousepadSelectionThroughAccessibility_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first word") << QStringLiteral("Hello world\nsecond line\n")
                                    << QStringList{QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")} << QStringLiteral("Hello");
        // Offsets on the bus count code points: the emoji is two UTF-16 units here.
        QTest::newRow("after an emoji") << QStringLiteral("Hi 😀 there, Grüße\n")
                                        << QStringList{QStringLiteral("ctrl+Home"), QStringLiteral("Right"), QStringLiteral("Right"),
                                                       QStringLiteral("Right"), QStringLiteral("shift+End")}
                                        << QStringLiteral("😀 there, Grüße");
        // shift+Down from the start takes "one" with its line end, and shift+End stretches that to
        // the end of the second line, which gives "one\ntwo" without the final line end.
        QTest::newRow("two lines") << QStringLiteral("one\ntwo\nthree\n")
                                   << QStringList{QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down"), QStringLiteral("shift+End")}
                                   << QStringLiteral("one\ntwo");
    }

    void readsMousepadSelectionThroughAccessibility()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        QFETCH(QString, expected);
        App mousepad;
        QVERIFY(startMousepad(mousepad, text));
        // The fetched list hides the helper of the same name, hence the qualified call.
        QVERIFY(::keys(keys));
        QVERIFY(waitForSelection(mousepad, expected));
        // Taken after the selection is in place and just before the read, so a change in the count
        // can only fall within the read.
        const qint64 count = m_platform->pasteboard->changeCount();

        QCOMPARE(read(), std::optional<QString>(expected));
        QVERIFY2(takeLog().contains(QStringLiteral("read: accessibility selected text")), "not read through accessibility");
        QCOMPARE(m_platform->pasteboard->changeCount(), count); // no clipboard traffic
        // The location is in UTF-16 units from the start of the text: 0 for "Hello", 3 in the
        // emoji row, where "Hi " comes first. indexOf() finds the first occurrence, so a new row
        // must select the first one in its text.
        QCOMPARE(m_bridge->lastReadLocation(), std::optional<qint64>(text.indexOf(expected)));

        // The selection's rectangle, in bottom-left screen space, lies in the editor's window.
        const auto field = FocusedField::current(accessibility(), *m_platform->screens, running(mousepad));
        QVERIFY(field);
        QVERIFY(field->hasSelection);
        // With --shell xdotool prints one KEY=value per line. Lines without a key, such as the
        // empty one after the last line break, are skipped below. If the command fails the map
        // stays empty, the rectangle is 0 by 0, and the containment check fails rather than
        // passing by accident.
        const Result geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                                 QString::number(running(mousepad).window)});
        QMap<QByteArray, int> g;
        for (const QByteArray &line : geometry.out.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                g.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        const QList<platform::ScreenInfo> screens = m_platform->screens->screens();
        QVERIFY(!screens.isEmpty());
        // xdotool counts from the top left and the field's rectangle from the bottom left, so the
        // window is converted with the first screen's height before the two are compared.
        const QRectF window = platform::Geometry::fromQt(QRectF(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT")),
                                                         screens.constFirst().frame.height());
        QVERIFY2(window.contains(field->caretRect.center()), qPrintable(QStringLiteral("caret %1,%2 window %3,%4 %5x%6")
                     .arg(field->caretRect.x()).arg(field->caretRect.y()).arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    }

    void readsThroughCopyAndRestoresTheClipboardByteForByte()
    {
        // The private type carries a control byte to show that the data is not treated as text on
        // its way. The space after \x01 matters: a hex escape takes in every hex digit that
        // follows, and the "b" of "bytes" is one.
        QVERIFY(ownClipboard(QStringLiteral("user's text ✓"), {QStringLiteral("application/x-private=opaque\x01 bytes")}));
        // What the owner offers, as the pasteboard reads it (the protocol's own targets left out).
        const QStringList offered = m_platform->pasteboard->types();
        QVERIFY(!offered.isEmpty());

        App mousepad;
        // Off the bus, the editor's selection cannot be read through accessibility, which leaves
        // Copy as the way to get it.
        QVERIFY(startMousepad(mousepad, QStringLiteral("Hello copy world\n"), /*accessible*/ false));
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")}));

        QCOMPARE(read(), std::optional<QString>(QStringLiteral("Hello")));
        const QStringList log = takeLog();
        // "try 1" means that the first press of Copy already delivered the text.
        QVERIFY2(log.contains(QStringLiteral("read: copied (try 1)")), qPrintable(log.join(QLatin1String(" | "))));
        // Copy yields the text but not where it stood, so no location may be left over from an
        // earlier read.
        QCOMPARE(m_bridge->lastReadLocation(), std::nullopt);

        // The owner's data, now served by this process from the snapshot.
        QCOMPARE(xclip(QStringLiteral("image/png")).out, pngBytes());
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QStringLiteral("user's text ✓").toUtf8());
        QCOMPARE(xclip(QStringLiteral("application/x-private")).out, QByteArray("opaque\x01 bytes"));
        const QList<QByteArray> targets = xclip(QStringLiteral("TARGETS")).out.split('\n');
        for (const QString &type : offered)
            QVERIFY2(targets.contains(type.toUtf8()), qPrintable(type));
    }

    void restoresLargeClipboardData()
    {
        // Larger than one X request on both legs: the owner sends it in INCR chunks to us,
        // and we send it back the same way.
        QByteArray big(5 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The value repeats every 2048 bytes and differs between neighbours: i = 1 gives 7919 >> 3
        // = 989, kept as its low byte 221, and i = 2 gives 1979, kept as 187. The size of 5243003
        // is odd, so chunks of an even size end with a partial one.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 3);
        const QString path = m_files.filePath(QStringLiteral("big.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(big) == big.size());
        f.close();
        QVERIFY(ownClipboard(QStringLiteral("big"), {QStringLiteral("application/x-big=@") + path}));

        const PasteboardSnapshot snapshot(*m_platform->pasteboard);
        QCOMPARE(snapshot.items().size(), 1);
        // Checked before the restore, so a failure here points to the way in and one further down
        // to the way out.
        QCOMPARE(snapshot.items().constFirst().value(QStringLiteral("application/x-big")).size(), big.size());
        // Restoring comes before the owner is stopped: the snapshot takes the clipboard over from
        // a live owner, and with that process gone the data read next can only come from here.
        snapshot.restore(*m_platform->pasteboard);
        stopOwner();
        const Result back = xclip(QStringLiteral("application/x-big"));
        QCOMPARE(back.exitCode, 0);
        QCOMPARE(back.out.size(), big.size());
        QVERIFY(back.out == big);
        QCOMPARE(xclip(QStringLiteral("image/png")).out, pngBytes());
    }

    void copiesWhileTheUserStillHoldsShift()
    {
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Held keys\n"), /*accessible*/ false));
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")}));
        auto &modifiers = *m_platform->modifiers;
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("shift")}).exitCode == 0);
        // The press must be visible in the modifier state before the read starts, or the read
        // could run as if no key were held.
        QVERIFY(waitUntil([&] { return modifiers.currentModifiers().testFlag(platform::Modifier::Shift); }));

        // Ctrl+Shift+C would copy nothing: the press arrives as plain Ctrl+C.
        QCOMPARE(read(), std::optional<QString>(QStringLiteral("Held")));
        QVERIFY(takeLog().contains(QStringLiteral("read: copied (try 1)")));
        QVERIFY(modifiers.currentModifiers().testFlag(platform::Modifier::Shift)); // still held for the user
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("shift")}).exitCode == 0);
        // The held key belongs to the X server, not to this test, so the next test may only start
        // once the release has been seen.
        QVERIFY(waitUntil([&] { return modifiers.currentModifiers() == platform::Modifier::None; }));
    }

    void stalledClipboardOwnerCannotHangAReadOrSnapshot()
    {
        // A process halted by SIGSTOP still owns the selection but answers no request, so each
        // transfer from it can end only by a time limit.
        QVERIFY(ownClipboard(QStringLiteral("frozen")));
        auto &board = *m_platform->pasteboard;
        QCOMPARE(board.types().isEmpty(), false);
        ::kill(pid_t(m_owner->processId()), SIGSTOP);
        // The snapshot gets 500 ms. It keeps its one item, but with no data in it, and the plain
        // text read after it gives nullopt instead of blocking.
        const PasteboardSnapshot snapshot(board, std::chrono::milliseconds(500));
        QCOMPARE(snapshot.items().size(), 1);
        QVERIFY(snapshot.items().constFirst().isEmpty());
        QCOMPARE(board.string(QString(platform::PasteboardType::PlainText)), std::nullopt);
        ::kill(pid_t(m_owner->processId()), SIGCONT);
    }

    // An editor too busy to answer within the focus lookup's time (here: stopped) still has
    // the field its focus events named: a busy moment is no reason to lose the selection.
    void busyEditorKeepsItsFocusedField()
    {
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Busy editor\n")));
        const std::optional<platform::ElementRef> before = focused(mousepad);
        QVERIFY(before);
        QCOMPARE(TextBridge::string(**before, platform::ax::Role), std::optional<QString>(QStringLiteral("AXTextArea")));

        ::kill(pid_t(mousepad.pid()), SIGSTOP);
        // A failing check returns early, so the guard makes sure the editor runs again. Declared
        // after `mousepad`, it acts before that object is destroyed. On the normal path the signal
        // is sent twice, which does no harm to a running process.
        const auto resume = qScopeGuard([&] { ::kill(pid_t(mousepad.pid()), SIGCONT); });
        platform::ElementRef root = accessibility().application(mousepad.pid());
        // The lookup gets the same time limit as FocusedField gives an application, so it runs out
        // here as it would in real use.
        root->setMessagingTimeout(FocusedField::applicationTimeout);
        const std::optional<platform::ElementRef> during = TextBridge::element(*root, FocusedUIElement);
        QVERIFY2(during, "the stopped editor's field was given up");
        ::kill(pid_t(mousepad.pid()), SIGCONT);
        // Once it runs again it answers for that field (after the requests it had queued).
        std::optional<QString> value;
        QVERIFY2(waitUntil([&] { return (value = TextBridge::string(**during, platform::ax::Value)) == QStringLiteral("Busy editor\n"); }),
                 qPrintable(value.value_or(QStringLiteral("(no answer)"))));
        QCOMPARE(TextBridge::string(**during, platform::ax::Role), std::optional<QString>(QStringLiteral("AXTextArea")));
    }

    void workspaceFollowsTheActiveWindow()
    {
        auto &workspace = *m_platform->workspace;
        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("front\n")));
        App widgets;
        QVERIFY(startWidgets(widgets, {}));
        // value_or() covers the moments without a frontmost application: the default record does
        // not carry the pid awaited.
        QVERIFY(waitUntil([&] { return workspace.frontmostApplication().value_or(platform::RunningApplication()).pid == widgets.pid(); }));
        QCOMPARE(workspace.frontmostApplication()->identifier, QStringLiteral("tavrin-textwidgets"));

        auto front = workspace.frontmostApplication();
        platform::RunningApplication editor = running(mousepad);
        QVERIFY(workspace.canActivate());
        // The record from running() has no identifier, so the editor is brought forward by its pid
        // and window.
        QVERIFY(workspace.activate(editor));
        QVERIFY(waitUntil([&] { return workspace.frontmostApplication().value_or(platform::RunningApplication()).pid == mousepad.pid(); }));
        QCOMPARE(workspace.frontmostApplication()->identifier, QStringLiteral("org.xfce.mousepad"));

        // The same saved record is asked about before and after the program stops, so the change
        // of answer comes from the process and not from a new lookup.
        QVERIFY(workspace.isRunning(*front));
        widgets.stop();
        QVERIFY(!workspace.isRunning(*front));
    }

    void replacesMousepadSelection_data()
    {
        QTest::addColumn<QStringList>("moveAway");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("paste"); // the editor's editable text held back: the paste route
        // The status tells how the target was found: the selection still stood, or the text was
        // searched for and occurred once. Both cases run on both routes, since the choice of the
        // place comes before the way of writing.
        const QString kept = QStringLiteral("replace: selection kept"), found = QStringLiteral("replace: selection reselected (1 found)");
        QTest::newRow("selection kept") << QStringList() << kept << false;
        QTest::newRow("caret moved elsewhere") << QStringList{QStringLiteral("ctrl+End")} << found << false;
        QTest::newRow("paste, selection kept") << QStringList() << kept << true;
        QTest::newRow("paste, caret moved elsewhere") << QStringList{QStringLiteral("ctrl+End")} << found << true;
    }

    void replacesMousepadSelection()
    {
        QFETCH(QStringList, moveAway);
        QFETCH(QString, status);
        QFETCH(bool, paste);
        // One bridge at a time serves the clipboard's hand-over: the paste route's takes
        // its place for this row.
        std::unique_ptr<PasteOnlyAccessibility> pasteOnly;
        if (paste) {
            pasteOnly = std::make_unique<PasteOnlyAccessibility>(accessibility());
            m_bridge = std::make_unique<TextBridge>(*pasteOnly, *m_platform->pasteboard, *m_platform->keys, *m_platform->workspace);
        }
        // Declared after `pasteOnly`, so it runs first at the end of the row: the bridge built
        // over that object is replaced before the object goes. A failing check that returns early
        // takes the same path.
        auto restoreBridge = qScopeGuard([&] {
            if (paste)
                m_bridge = std::make_unique<TextBridge>(*m_platform);
        });
        QVERIFY(ownClipboard(QStringLiteral("keep me")));

        App mousepad;
        QVERIFY(startMousepad(mousepad, QStringLiteral("Say hello to the world\nend\n")));
        // In "Say hello to the world" the two ctrl+Right steps stop after "Say" at 3 and after
        // "hello" at 9; shift+ctrl+Left then goes back to 4, which selects "hello" without the
        // spaces around it.
        QVERIFY(keys({QStringLiteral("ctrl+Home"), QStringLiteral("ctrl+Right"), QStringLiteral("ctrl+Right"), QStringLiteral("shift+ctrl+Left")}));
        QVERIFY(waitForSelection(mousepad, QStringLiteral("hello")));
        // The read comes before the caret moves, as in real use: the replacement later has to find
        // the text that was read here.
        QCOMPARE(read(), std::optional<QString>(QStringLiteral("hello")));
        if (!moveAway.isEmpty()) {
            QVERIFY(keys(moveAway));
            QVERIFY(waitForSelection(mousepad, QString()));
        }

        const TextBridge::ReplaceOutcome outcome = QCoro::waitFor(m_bridge->replaceSelection(QStringLiteral("hello"), QStringLiteral("bonjour ✓")));
        const QStringList notes = takeLog();
        QVERIFY2(notes.contains(status), qPrintable(notes.join('\n')));
        QCOMPARE(outcome.route, paste ? TextBridge::ReplaceOutcome::Route::paste : TextBridge::ReplaceOutcome::Route::editableText);
        // On the paste route the editor inserts the text when the key press reaches it, so the
        // value is polled rather than compared once.
        QVERIFY(waitUntil([&] {
            auto e = focused(mousepad);
            return e && TextBridge::string(**e, platform::ax::Value) == QStringLiteral("Say bonjour ✓ to the world\nend\n");
        }));
        // The user's clipboard is back after the paste, and untouched without one.
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QByteArray("keep me"));
        QCOMPARE(xclip(QStringLiteral("image/png")).out, pngBytes());
    }

    void pasteItemCarriesTheMarkersWhileOnTheClipboard()
    {
        auto &board = *m_platform->pasteboard;
        board.clearContents();
        QVERIFY(board.writeItems({PasteboardSnapshot::pasteItem(QStringLiteral("pasted text"))}));
        const QList<QByteArray> targets = xclip(QStringLiteral("TARGETS")).out.split('\n');
        for (const char *t : {"UTF8_STRING", "org.nspasteboard.TransientType", "org.nspasteboard.AutoGeneratedType", "x-kde-passwordManagerHint"})
            QVERIFY2(targets.contains(t), t);
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QByteArray("pasted text"));
        QCOMPARE(xclip(QStringLiteral("x-kde-passwordManagerHint")).out, QByteArray("secret"));
        // This marker's value is empty, so the output alone could not tell it from a refused
        // request; the exit code shows that the type really is served.
        const Result transient = xclip(QStringLiteral("org.nspasteboard.TransientType"));
        QCOMPARE(transient.exitCode, 0);
        QCOMPARE(transient.out, QByteArray());
        board.clearContents();
    }

    void readsWhatOurOwnQtClipboardHolds()
    {
        // A Copy button of our own window writes through QClipboard; Qt serves that from
        // this thread, so the pasteboard must not ask for it over X and wait. Qt claims the
        // selection with the time of the last event it saw, so it needs a window's events.
        QWidget card;
        card.setWindowTitle(QStringLiteral("card"));
        card.resize(200, 100);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // --sync waits until a window with exactly this title exists. %1 is xdotool's own name for
        // the first window found, not a Qt placeholder, and the pointer lands at 20,20 inside the
        // 200 by 100 card.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^card$"),
                                               QStringLiteral("windowactivate"), QStringLiteral("--sync"), QStringLiteral("mousemove"),
                                               QStringLiteral("--window"), QStringLiteral("%1"), QStringLiteral("20"), QStringLiteral("20")}).exitCode == 0);
        QTRY_VERIFY(card.underMouse()); // the pointer's arrival carried a fresh time
        QGuiApplication::clipboard()->setText(QStringLiteral("copied from the card ✓"));
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        auto &board = *m_platform->pasteboard;
        QCOMPARE(board.string(QString(platform::PasteboardType::PlainText)), std::optional<QString>(QStringLiteral("copied from the card ✓")));
        const PasteboardSnapshot snapshot(board);
        QCOMPARE(snapshot.items().size(), 1);
        QCOMPARE(snapshot.items().constFirst().value(QStringLiteral("UTF8_STRING")), QStringLiteral("copied from the card ✓").toUtf8());
        snapshot.restore(board);
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QStringLiteral("copied from the card ✓").toUtf8());
    }

    void ownWindowIsReadThroughCopyWithoutWaitingOnItself()
    {
        // Our accessibility tree answers from this thread; asking it from here would wait
        // out every timeout, so our own window is read the other way.
        QLineEdit field(QStringLiteral("own window text"));
        field.setWindowTitle(QStringLiteral("own"));
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^own$"),
                                               QStringLiteral("windowactivate"), QStringLiteral("--sync")}).exitCode == 0);
        QTRY_VERIFY(field.hasFocus());
        // Six characters from position 4 of "own window text" are "window". The key press for Copy
        // comes back to this very process, and the event loop inside read() delivers it to the
        // field.
        field.setSelection(4, 6);
        QCOMPARE(TextBridge::element(*accessibility().application(QCoreApplication::applicationPid()), FocusedUIElement), std::nullopt);

        QCOMPARE(read(), std::optional<QString>(QStringLiteral("window")));
        QVERIFY(takeLog().contains(QStringLiteral("read: copied (try 1)")));
    }

    void passwordManagerEntryReadsAsNoText()
    {
        QVERIFY(ownClipboard(QStringLiteral("hunter2"), {QStringLiteral("x-kde-passwordManagerHint=secret")}));
        auto &board = *m_platform->pasteboard;
        // The hint with the value "secret" makes both ways of reading text answer nullopt, as if
        // there were none, although the owner does offer the string.
        QCOMPARE(board.string(QString(platform::PasteboardType::PlainText)), std::nullopt);
        QCOMPARE(TextBridge::textFromPasteboard(board), std::nullopt);
        // A snapshot still copies it exactly.
        QCOMPARE(board.itemData(0, QStringLiteral("UTF8_STRING"), QDeadlineTimer(2000)), std::optional<QByteArray>("hunter2"));
    }

    void readsQtWidgets_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("selection");
        // `selection` is "start,length" in UTF-16 units, as passed to the program, and its start
        // is also the location the read must report.
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("editable");
        QTest::newRow("line edit") << QStringLiteral("line") << QStringList() << QStringLiteral("6,4") << QStringLiteral("line") << true;
        // The emoji takes units 0 and 1 and the space unit 2, so "line" starts at 3. Counted in
        // code points it would start at 2, and a missing conversion would show in both the text
        // and the location.
        QTest::newRow("line edit after an emoji") << QStringLiteral("line") << QStringList{QStringLiteral("--line"), QStringLiteral("😀 line edit")}
                                                  << QStringLiteral("3,4") << QStringLiteral("line") << true;
        QTest::newRow("text edit") << QStringLiteral("edit") << QStringList() << QStringLiteral("0,5") << QStringLiteral("Hello") << true;
        QTest::newRow("read-only view") << QStringLiteral("view") << QStringList() << QStringLiteral("6,4") << QStringLiteral("text") << false;
    }

    void readsQtWidgets()
    {
        QFETCH(QString, widget);
        QFETCH(QStringList, extra);
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        QFETCH(bool, editable);
        App widgets;
        QVERIFY(startWidgets(widgets, QStringList{QStringLiteral("--focus"), widget, QStringLiteral("--select"), selection} + extra));
        QVERIFY(waitForSelection(widgets, expected));
        QCOMPARE(read(), std::optional<QString>(expected));
        QCOMPARE(m_bridge->lastReadLocation(), std::optional<qint64>(selection.section(QLatin1Char(','), 0, 0).toLongLong()));
        QVERIFY(takeLog().contains(QStringLiteral("read: accessibility selected text")));
        QCOMPARE(FocusedField::focusIsEditable(accessibility(), running(widgets)), std::optional<bool>(editable));

        const auto element = focused(widgets);
        QVERIFY(element);
        const auto frame = FocusedField::frame(**element, *m_platform->screens);
        QVERIFY(frame);
        // The point passed in is the centre of the widget's own frame, so it surely lies on the
        // field. The same selection counts as `selected` in an editable widget and as `reading` in
        // the read-only view.
        const auto state = FocusedField::selectionState(accessibility(), *m_platform->screens, running(widgets), {frame->center()}, true);
        QCOMPARE(state, editable ? FocusedField::SelectionState::selected : FocusedField::SelectionState::reading);
    }

    void reselectsTheNearestOccurrenceInAQtLineEdit()
    {
        App widgets;
        // In "😀 one two one" the emoji fills units 0 and 1, so "one" stands at 3 and at 11, and
        // 11,3 selects the second.
        QVERIFY(startWidgets(widgets, {QStringLiteral("--line"), QStringLiteral("😀 one two one"), QStringLiteral("--select"), QStringLiteral("11,3")}));
        QVERIFY(waitForSelection(widgets, QStringLiteral("one")));
        QCOMPARE(read(), std::optional<QString>(QStringLiteral("one")));
        // Home puts the caret at 0, closer to the first "one". The replacement must go by the
        // location of the read, 11, so the expected result changes the last word and leaves the
        // first.
        QVERIFY(keys({QStringLiteral("Home")}));
        QVERIFY(waitForSelection(widgets, QString()));

        QCoro::waitFor(m_bridge->replaceSelection(QStringLiteral("one"), QStringLiteral("uno")));
        QVERIFY(takeLog().contains(QStringLiteral("replace: selection reselected (2 found)")));
        QVERIFY(waitUntil([&] {
            auto e = focused(widgets);
            return e && TextBridge::string(**e, platform::ax::Value) == QStringLiteral("😀 one two uno");
        }));
    }

    void neverReadsAPasswordField()
    {
        QVERIFY(ownClipboard(QStringLiteral("clipboard before")));
        App widgets;
        QVERIFY(startWidgets(widgets, {QStringLiteral("--focus"), QStringLiteral("password"), QStringLiteral("--select"), QStringLiteral("0,13")}));
        const auto element = focused(widgets);
        QVERIFY(element);
        // The field is on the bus and holds the focus, so the missing value and selection below
        // are withheld rather than not found. They must be nullopt: an empty string would claim
        // that the field is empty.
        QCOMPARE(TextBridge::string(**element, platform::ax::Subrole), std::optional<QString>(QStringLiteral("AXSecureTextField")));
        QCOMPARE(TextBridge::string(**element, platform::ax::Value), std::nullopt);
        QCOMPARE(TextBridge::string(**element, platform::ax::SelectedText), std::nullopt);

        QCOMPARE(FocusedField::current(accessibility(), *m_platform->screens, running(widgets)), std::nullopt);
        QCOMPARE(FocusedField::selectionState(accessibility(), *m_platform->screens, running(widgets), {}, true),
                 FocusedField::SelectionState::notEditable);
        // Neither accessibility nor Copy gives the password; the clipboard is untouched.
        QCOMPARE(read(), std::nullopt);
        QCOMPARE(xclip(QStringLiteral("UTF8_STRING")).out, QByteArray("clipboard before"));
    }
};

// The tests create a QWidget and a QLineEdit, so they need the QApplication this macro sets up in
// a widgets build. The moc include after it is required because a class with Q_OBJECT is defined
// in this source file.
QTEST_MAIN(TextDesktopTest)
#include "tst_textdesktop.moc"
