/*
 * Drives the caret toolbar through fakes and checks when it looks for a selection, when it shows,
 * where it lands and what makes it go. Input arrives as keys, mouse gestures or accessibility
 * events; the poll is run by hand with tick(), and fake time moves with advance(), so limits such
 * as 0.25 s can be hit to the millisecond. Fades are the exception: they run on the real event
 * loop and are waited for. The tests share one set of fakes, rebuilt around each test and each
 * data row, and the toolbar must go before the fakes it refers to.
 */
#include "core/settingsstore.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeaccessibilityevents.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeglobaleventmonitor.h"
#include "platform/fake/fakesessionwatch.h"
#include "platform/screens.h"
#include "settings/preferences.h"
#include "testenvironment.h"
#include "toolbar/carettoolbar.h"
#include "toolbar/carettoolbarpanel.h"
#include "toolbar/carettoolbarview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace std::chrono_literals;
using platform::GlobalEvent;
using platform::Modifier;
using platform::Modifiers;
using platform::RunningApplication;
using platform::ScreenInfo;
using platform::TextRange;
using platform::fake::FakeElement;

namespace {

// The fake session reports this process as frontmost, and focusField() puts its field there, so
// both have to use the same id.
constexpr qint64 editorPid = 4711;
constexpr qint64 ownPid = 1;

/// Counts every entry into the accessibility service, so an idle tick can be shown to
/// make none.
class CountingAccessibility final : public platform::Accessibility
{
public:
    platform::fake::FakeAccessibility fake;
    // Mutable because isProcessTrusted() is const and still has to count.
    mutable int calls = 0;
    platform::ElementRef systemWide() override { ++calls; return fake.systemWide(); }
    platform::ElementRef application(qint64 pid) override { ++calls; return fake.application(pid); }
    bool isProcessTrusted() const override { ++calls; return fake.isProcessTrusted(); }
    bool requestTrust() override { ++calls; return fake.requestTrust(); }
    // Passed on without counting, so asking for this capability does not spoil a test that expects
    // zero calls.
    bool canUseTextMarkers() const override { return fake.canUseTextMarkers(); }
};

// One 1920x1080 screen with a 30-point panel at the bottom; accessibility space has its
// origin at the top-left, so a rectangle at AX y maps to 1080 - y - h.
ScreenInfo mainScreen()
{
    // The second rectangle is the usable area. Screen space has y growing upwards, so a panel at
    // the bottom moves the area's y to 30 and leaves 1050 of the 1080 points.
    return {QRectF(0, 0, 1920, 1080), QRectF(0, 30, 1920, 1050), 1.0, QStringLiteral("main")};
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and once per row where a function
// has a _data table. Rows therefore cannot pass on a recent key, a remembered selection or a
// changed frontmost application held by these fakes.
class TestCaretToolbarController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void selectionKeys_data();
    void selectionKeys();
    void keyboardRouteWaitsForStableSelection();
    void oldSelectionKeyShowsNothing();
    void hiddenIdleTickMakesNoAccessibilityCall();
    void selectionChangeOrLossHides();
    void mouseGestures_data();
    void mouseGestures();
    void mouseRouteStates_data();
    void mouseRouteStates();
    void readingBarClearsTheSelectedLines_data();
    void readingBarClearsTheSelectedLines();
    void mouseAnchoredBarGoesOnInput();
    void placement_data();
    void placement();
    void fadeOutTokenKeepsPlacedBar();
    void resetConditions_data();
    void resetConditions();
    void browserEnhancedOncePerProcess();
    void accessibilitySwitchedOnOncePerProcess();
    void barButtonsStartRunAndChooseLanguage();
    void clickCount_data();
    void clickCount();
    void accessibilityEventsOnlyWithoutRawInput();
    void accessibilityEventRoute_data();
    void accessibilityEventRoute();
    void accessibilityEventRouteWaitsAndFollowsFocus();

private:
    std::unique_ptr<CaretToolbar> makeToolbar();
    /// A toolbar of a session without raw input, following `events`.
    std::unique_ptr<CaretToolbar> makeEventToolbar(platform::AccessibilityEvents &events);
    // With `placeKnown` false the event still carries its bounds, but flags them as not being a
    // position on the screen.
    static platform::AccessibilityEvent selectionEvent(bool placeKnown = true);
    /// An editable field of the editor holding "hello world" with `selected` selected,
    /// its selection drawn at `axRect` (accessibility space).
    std::shared_ptr<FakeElement> focusField(TextRange selected, QRectF axRect = QRectF(100, 200, 40, 16));
    // Shift with the right arrow, handed straight to the toolbar instead of through the event
    // monitor. It opens the window of time in which the poll looks for a selection.
    void pressSelectionKey() { m_toolbar->keyDown(124, Modifier::Shift); }
    // Moves fake time and runs what was scheduled through the fake clock, such as the delayed look
    // after a mouse gesture. The poll is not part of that: tests call tick() themselves.
    void advance(std::chrono::milliseconds d) { m_clock->advance(d); }
    // Waits in real time while the event loop runs the fade-out. Fake time stands still meanwhile,
    // so a selection key that was recent before the wait is just as recent after it.
    void waitHidden() { QTRY_VERIFY_WITH_TIMEOUT(!m_toolbar->isVisible(), 5000); }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::fake::FakeClock> m_clock;
    std::unique_ptr<CountingAccessibility> m_accessibility;
    std::unique_ptr<platform::FixedScreens> m_screens;
    std::unique_ptr<platform::fake::FakeSessionWatch> m_session;
    std::unique_ptr<platform::fake::FakeGlobalEventMonitor> m_events;
    // Before the toolbar, which lets go of it when it goes.
    std::unique_ptr<platform::fake::FakeAccessibilityEvents> m_busEvents;
    // Holds references to the accessibility, screen and session fakes and uses the clock, so it is
    // declared after them and destroyed before them.
    std::unique_ptr<CaretToolbar> m_toolbar;
    // The frontmost application at the start of each test. Tests that need another one replace it
    // in the session, not here.
    RunningApplication m_editor{editorPid, QStringLiteral("org.xfce.mousepad"), 77};
};

void TestCaretToolbarController::init()
{
    // Comes first because the rest, the toolbar included, should run inside the test environment;
    // cleanup() takes it down last for the same reason.
    m_env = std::make_unique<TestEnvironment>();
    m_clock = std::make_unique<platform::fake::FakeClock>();
    m_accessibility = std::make_unique<CountingAccessibility>();
    m_screens = std::make_unique<platform::FixedScreens>(QList<ScreenInfo>{mainScreen()});
    m_session = std::make_unique<platform::fake::FakeSessionWatch>();
    // Set before the toolbar is made, so that the toolbar starts with the editor already in front.
    m_session->setFrontmost(m_editor);
    m_events = std::make_unique<platform::fake::FakeGlobalEventMonitor>();
    m_busEvents = std::make_unique<platform::fake::FakeAccessibilityEvents>();
    m_toolbar = makeToolbar();
}

void TestCaretToolbarController::cleanup()
{
    // The reverse of the order in init(). The toolbar was given references to the fakes below, and
    // the functions passed to it hold a bare pointer to the clock, so it has to go before any of
    // them.
    m_toolbar.reset();
    m_busEvents.reset();
    m_events.reset();
    m_session.reset();
    m_screens.reset();
    m_accessibility.reset();
    m_clock.reset();
    m_env.reset();
}

std::unique_ptr<CaretToolbar> TestCaretToolbarController::makeToolbar()
{
    // Given a working event monitor, so this toolbar hears raw keys and mouse buttons. Tests can
    // send events through m_events or call keyDown(), mouseDown() and mouseUp() directly.
    auto toolbar = std::make_unique<CaretToolbar>(*m_accessibility, *m_screens, *m_session, m_events.get());
    toolbar->setOwnApplication(ownPid, QStringLiteral("org.example.tavrin"));
    // The scheduling function captures this bare pointer. The clock has to outlive the toolbar,
    // which cleanup() sees to.
    platform::fake::FakeClock *clock = m_clock.get();
    // Both halves of time are replaced together: reading the current time and scheduling a later
    // call. Replacing one alone would let a delay run on real time while its age was measured on
    // fake time. It is done before start(), so nothing begins on the real clock.
    toolbar->setClockForTesting(clock->nowFunction(),
                                [clock](std::chrono::milliseconds d, std::function<void()> f) { clock->schedule(d, std::move(f)); });
    toolbar->start();
    return toolbar;
}

std::unique_ptr<CaretToolbar> TestCaretToolbarController::makeEventToolbar(platform::AccessibilityEvents &events)
{
    // The toolbar from init() goes first, so that two toolbars do not react to the same fakes at
    // once.
    m_toolbar.reset();
    // Static because the toolbar is given its address and is returned to the caller, so the
    // monitor has to live longer than this call.
    static platform::NullGlobalEventMonitor noRawInput;
    auto toolbar = std::make_unique<CaretToolbar>(*m_accessibility, *m_screens, *m_session, &noRawInput);
    toolbar->setOwnApplication(ownPid, QStringLiteral("org.example.tavrin"));
    platform::fake::FakeClock *clock = m_clock.get();
    toolbar->setClockForTesting(clock->nowFunction(),
                                [clock](std::chrono::milliseconds d, std::function<void()> f) { clock->schedule(d, std::move(f)); });
    // Has to come before start(), so that the events source is known when the toolbar settles
    // which source it follows.
    toolbar->setAccessibilityEvents(&events);
    toolbar->start();
    return toolbar;
}

platform::AccessibilityEvent TestCaretToolbarController::selectionEvent(bool placeKnown)
{
    platform::AccessibilityEvent e;
    e.type = platform::AccessibilityEvent::Type::SelectionChanged;
    e.pid = editorPid;
    e.role = QStringLiteral("text");
    e.editable = true;
    e.text = QStringLiteral("hello");
    // The same rectangle that focusField() reports by default, so the event and the field agree on
    // the place. On the 1080-point screen it becomes y 1080 - 200 - 16 = 864.
    e.bounds = QRectF(100, 200, 40, 16);
    e.screenPositionKnown = placeKnown;
    return e;
}

// Returns the live element, so a test can change the selection later and let the next tick find
// the difference. A range is a location and a length: {0, 5} selects "hello", {5, 0} is a caret
// behind it.
std::shared_ptr<FakeElement> TestCaretToolbarController::focusField(TextRange selected, QRectF axRect)
{
    auto field = FakeElement::create();
    field->setRole(QStringLiteral("AXTextArea"));
    field->setValue(QStringLiteral("hello world"));
    field->setSelectedRange(selected);
    field->setFrame(QRectF(50, 150, 600, 300));
    // Answers with the same rectangle whatever range is asked for. Growing the selection therefore
    // changes the range but not the reported place.
    field->setParameterized(platform::ax::BoundsForRange, [axRect](const platform::AXValue &) {
        return std::optional<platform::AXValue>(axRect);
    });
    // Makes the field the focused element of the editor's process, which is also the frontmost
    // one. Without this a look would find no selection.
    m_accessibility->fake.setFocused(field, editorPid);
    return field;
}

// Key code 0 is the A key, not a missing key; a key without a code is sent as
// GlobalEvent::unmapped. Select all needs Command alone, so adding Shift makes the row false,
// while the Shift and arrow rows accept Option or Command on top.
void TestCaretToolbarController::selectionKeys_data()
{
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("selects");
    const int shift = int(Modifier::Shift), cmd = int(Modifier::Command), opt = int(Modifier::Option),
              ctl = int(Modifier::Control);
    QTest::newRow("shift right") << 124 << shift << true;
    QTest::newRow("shift option left") << 123 << (shift | opt) << true;
    QTest::newRow("shift cmd down") << 125 << (shift | cmd) << true;
    QTest::newRow("shift home, end, page up, page down") << 115 << shift << true;
    QTest::newRow("shift page down") << 121 << shift << true;
    QTest::newRow("plain right") << 124 << 0 << false;
    QTest::newRow("cmd a") << 0 << cmd << true;
    QTest::newRow("cmd shift a") << 0 << (cmd | shift) << false;
    QTest::newRow("control a") << 0 << ctl << false;
    QTest::newRow("plain a") << 0 << 0 << false;
    QTest::newRow("shift and a typed letter") << int(GlobalEvent::unmapped) << shift << false;
}

void TestCaretToolbarController::selectionKeys()
{
    QFETCH(int, keyCode);
    QFETCH(int, modifiers);
    QFETCH(bool, selects);
    // The rule is checked on its own first, so a failure here points at the key table and a
    // failure below at the path from the monitor to the poll.
    QCOMPARE(CaretToolbar::isSelectionKey(quint16(keyCode), Modifiers::fromInt(modifiers)), selects);

    // Through the monitor: only a selection key opens the window for the poll.
    focusField({0, 5});
    GlobalEvent key;
    key.type = GlobalEvent::Type::KeyDown;
    key.keyCode = quint16(keyCode);
    key.modifiers = Modifiers::fromInt(modifiers);
    m_events->send(key);
    // One tick is enough, because the first look already stores the signature of what it found. A
    // key that selects nothing leaves the poll without a reason to look, so the signature stays
    // empty although the field has a selection.
    m_toolbar->tick();
    QCOMPARE(!m_toolbar->lastSignature().isEmpty(), selects);
}

void TestCaretToolbarController::keyboardRouteWaitsForStableSelection()
{
    focusField({0, 5});
    pressSelectionKey();
    m_toolbar->tick(); // the selection is new: remembered, nothing shown
    QVERIFY(!m_toolbar->isVisible());
    // The signature is a text of parts joined by '|', beginning with the process id and ending
    // with the selection's place in screen space. AX y 200 with height 16 gives 1080 - 200 - 16 =
    // 864.
    QCOMPARE(m_toolbar->lastSignature().section(QLatin1Char('|'), 0, 0), QString::number(editorPid));
    QVERIFY(m_toolbar->lastSignature().endsWith(QStringLiteral("|100,864")));
    // Tests the limit from both sides: at 249 ms the bar must still be hidden, and at exactly 250
    // ms it must show, so the limit itself counts as stable.
    advance(249ms);
    m_toolbar->tick();
    QVERIFY2(!m_toolbar->isVisible(), "shown before the selection was stable for 0.25 s");
    advance(1ms);
    m_toolbar->tick();
    QVERIFY(m_toolbar->isVisible());
    QCOMPARE(m_toolbar->model().reading(), false);
    QCOMPARE(m_toolbar->model().language(), QStringLiteral("EN"));
    // Beside the selection (100, 864, 40, 16): 6 to the right of it, 6 below it.
    const QRectF frame = m_toolbar->panel()->frame();
    // The right edge of the selection is 100 + 40 = 140, plus the gap of 6.
    QCOMPARE(frame.x(), 146.0);
    // With y growing upwards, y + height is the bar's top edge: 864 - 6 = 858.
    QCOMPARE(frame.y() + frame.height(), 858.0);
}

void TestCaretToolbarController::oldSelectionKeyShowsNothing()
{
    focusField({0, 5});
    pressSelectionKey();
    // Longer than the 2 s for which a selection key counts as recent. The ticks that follow find
    // the window closed and do not look, so even the signature stays empty.
    advance(3s); // the user waited without touching anything
    for (int i = 0; i < 5; ++i) {
        m_toolbar->tick();
        advance(300ms);
    }
    QVERIFY(!m_toolbar->isVisible());
    QVERIFY(m_toolbar->lastSignature().isEmpty());

    // Within the window but first seen late: shown only while the key is recent.
    pressSelectionKey();
    m_toolbar->tick();
    // Between the two limits: 1.9 s is well past the 0.25 s the selection has to hold still and
    // still inside the 2 s of the key.
    advance(1900ms);
    m_toolbar->tick();
    QVERIFY(m_toolbar->isVisible());
}

void TestCaretToolbarController::hiddenIdleTickMakesNoAccessibilityCall()
{
    auto field = focusField({0, 5});
    // Taken after the field is set up, so the comparison below covers just the ticks. The service
    // counts entries and the field counts questions put to it directly; a look that kept hold of
    // the field would show up in the second number alone.
    const int fieldCalls = field->callCount();
    m_accessibility->calls = 0;
    // Ten ticks over 3 s of fake time, with a selection there to be found. The toolbar must not
    // look, because no selection key was pressed.
    for (int i = 0; i < 10; ++i) {
        m_toolbar->tick();
        advance(300ms);
    }
    // Ordinary typing is no selection key either.
    m_toolbar->keyDown(GlobalEvent::unmapped, {});
    m_toolbar->tick();
    QCOMPARE(m_accessibility->calls, 0);
    QCOMPARE(field->callCount(), fieldCalls);
    // With nothing to look for, the poll rests instead of waking the process.
    QVERIFY(!m_toolbar->isPolling());

    // The window closes again 2 s after a selection key.
    pressSelectionKey();
    QVERIFY2(m_toolbar->isPolling(), "a selection key wakes the poll");
    // The window is open, so this look has to reach the accessibility service. It also proves that
    // the counter works, without which the zeros above and below would mean little.
    m_toolbar->tick();
    QVERIFY(m_accessibility->calls > 0);
    m_toolbar->model().setLanguage(QStringLiteral("EN"));
    field->setSelectedRange({5, 0}); // the selection went away
    m_toolbar->tick();
    // No fake time has passed since the key, so this lands on exactly 2 s. The next tick must make
    // no call: the window is already closed at the limit.
    advance(2s);
    m_accessibility->calls = 0;
    m_toolbar->tick();
    QCOMPARE(m_accessibility->calls, 0);
    QVERIFY(!m_toolbar->isPolling());
}

void TestCaretToolbarController::selectionChangeOrLossHides()
{
    auto field = focusField({0, 5});
    pressSelectionKey();
    m_toolbar->tick();
    advance(300ms);
    m_toolbar->tick();
    QVERIFY(m_toolbar->isVisible());

    // The selection grows: the bar fades out and waits for the new one to settle.
    field->setSelectedRange({0, 6});
    advance(100ms);
    m_toolbar->tick();
    // hiding() holds a token while a fade-out is under way, so the tick's decision can be checked
    // before the bar has gone.
    QVERIFY(m_toolbar->hiding().has_value());
    waitHidden();
    // No new key is needed. About 0.7 s of fake time has passed since the selection key, and the
    // new range has now been the same for 0.3 s, more than the 0.25 s it needs.
    advance(300ms);
    m_toolbar->tick();
    QVERIFY(m_toolbar->isVisible());

    // Typing replaced the selection by a caret: reset and hide, though the key is recent.
    field->setSelectedRange({1, 0});
    advance(300ms);
    m_toolbar->tick();
    // The signature is emptied by the tick itself, ahead of the fade. Without that the old
    // selection would still count as known and stable when it came back.
    QVERIFY(m_toolbar->lastSignature().isEmpty());
    waitHidden();
}

// A gesture counts as a drag from 6 points of movement, or as a double or triple click whatever
// the movement. Above needs a clear rise: from (500, 500) to (504, 506) is about 7.2 points,
// enough for a drag, but the rise of 6 keeps the bar below, while a rise of 10 puts it above.
void TestCaretToolbarController::mouseGestures_data()
{
    QTest::addColumn<QPointF>("down");
    QTest::addColumn<QPointF>("up");
    QTest::addColumn<int>("clickCount");
    QTest::addColumn<bool>("evaluated");
    QTest::addColumn<bool>("above");
    QTest::newRow("5 points is no drag") << QPointF(500, 500) << QPointF(505, 500) << 1 << false << false;
    QTest::newRow("6 points is a drag") << QPointF(500, 500) << QPointF(506, 500) << 1 << true << false;
    QTest::newRow("drag upwards 10 points: above") << QPointF(500, 500) << QPointF(500, 510) << 1 << true << true;
    QTest::newRow("drag upwards 6 points: below") << QPointF(500, 500) << QPointF(504, 506) << 1 << true << false;
    QTest::newRow("double click") << QPointF(500, 500) << QPointF(500, 500) << 2 << true << false;
    QTest::newRow("triple click") << QPointF(500, 500) << QPointF(501, 500) << 3 << true << false;
}

void TestCaretToolbarController::mouseGestures()
{
    QFETCH(QPointF, down);
    QFETCH(QPointF, up);
    QFETCH(int, clickCount);
    QFETCH(bool, evaluated);
    QFETCH(bool, above);
    focusField({0, 5}, QRectF(100, 200, 40, 16));
    auto field = m_accessibility->fake.applicationElement(editorPid);
    // A field frame around the gesture, in accessibility space (1080 - y).
    auto focused = std::get<platform::ElementRef>(*field->attributeValue(platform::ax::FocusedUIElement));
    // Covers y 480 to 680 in accessibility space. The gestures end at screen y 500 to 510, which
    // is 580 to 570 there, so the pointer is inside the field.
    static_cast<FakeElement &>(*focused).setFrame(QRectF(400, 480, 300, 200));

    // The press carries a click count of 0 and the release the real one, so the count has to be
    // read from the release.
    GlobalEvent press{GlobalEvent::Type::LeftMouseDown, down, 0, GlobalEvent::unmapped, {}};
    GlobalEvent release{GlobalEvent::Type::LeftMouseUp, up, clickCount, GlobalEvent::unmapped, {}};
    m_events->send(press);
    m_events->send(release);
    // Reset after the events, so that what is counted is the delayed look and not any work done on
    // arrival.
    m_accessibility->calls = 0;
    advance(149ms);
    QCOMPARE(m_accessibility->calls, 0); // nothing before the 0.15 s delay
    advance(1ms);
    // The look comes at exactly 150 ms, run by the fake clock without a tick. For a gesture that
    // selects nothing the counter stays at zero, so the service is not even asked.
    QCOMPARE(m_accessibility->calls > 0, evaluated);
    QCOMPARE(m_toolbar->isVisible(), evaluated);
    if (!evaluated)
        return;
    // Remembers the process whose text the mouse selected. While it is set the bar belongs to the
    // pointer, not to the keyboard's poll.
    QCOMPARE(m_toolbar->mouseAnchorPID(), std::optional<qint64>(editorPid));
    const QRectF frame = m_toolbar->panel()->frame();
    // The bar is placed beside a box 1 wide and 8 high, centred vertically on the pointer. A
    // release at (506, 500) gives x 506 + 1 + 6 = 513 and a top edge at 500 - 4 - 6 = 490. The
    // selection's own rectangle is far away and plays no part.
    QCOMPARE(frame.x(), up.x() + 1 + 6);
    if (above)
        QCOMPARE(frame.y(), up.y() + 4 + 6);
    else
        QCOMPARE(frame.y() + frame.height(), up.y() - 4 - 6);
}

// Each switch governs its own kind of text: the caret switch editable fields, the reading switch
// read-only text. A password field stays without a bar even with both switches on.
void TestCaretToolbarController::mouseRouteStates_data()
{
    QTest::addColumn<bool>("caretSwitch");
    QTest::addColumn<bool>("readingSwitch");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("reading");
    QTest::newRow("editable selection") << true << true << true << false << true << false;
    QTest::newRow("editable, caret toolbar off") << false << true << true << false << false << false;
    QTest::newRow("read-only text") << true << true << false << false << true << true;
    QTest::newRow("read-only text, reading toolbar off") << true << false << false << false << false << false;
    QTest::newRow("password field") << true << true << true << true << false << false;
}

void TestCaretToolbarController::mouseRouteStates()
{
    QFETCH(bool, caretSwitch);
    QFETCH(bool, readingSwitch);
    QFETCH(bool, editable);
    QFETCH(bool, password);
    QFETCH(bool, shown);
    QFETCH(bool, reading);
    QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, caretSwitch));
    QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, readingSwitch));
    // Differs from EN, so the language on the bar tells which setting it was taken from: the
    // reading bar uses this target, the editing bar does not.
    QVERIFY(SettingsStore::standard().setString(Preferences::Keys::screenshotTarget, QStringLiteral("JA")));
    auto element = FakeElement::create();
    if (editable) {
        element->setRole(QStringLiteral("AXTextField"));
        element->setValue(QStringLiteral("secret words"));
        element->setSelectedRange({0, 6});
        // The value and the selection are the same as in the plain field, so the subrole alone has
        // to keep the bar away.
        if (password)
            element->setSubrole(QStringLiteral("AXSecureTextField"));
    } else {
        element->setRole(QStringLiteral("AXStaticText"));
        // Read-only text gives a selected text but no value and no range, so a selection has to be
        // recognised from the text alone.
        element->setSelectedText(QStringLiteral("a word"));
    }
    m_accessibility->fake.setFocused(element, editorPid);
    m_toolbar->mouseDown(QPointF(300, 300));
    // A double click at one point: the click count makes this a selecting gesture although the
    // pointer did not move.
    m_toolbar->mouseUp(QPointF(300, 300), 2);
    advance(150ms);
    QCOMPARE(m_toolbar->isVisible(), shown);
    if (shown) {
        QCOMPARE(m_toolbar->model().reading(), reading);
        QCOMPARE(m_toolbar->model().language(), reading ? QStringLiteral("JA") : QStringLiteral("EN"));
    }
}

void TestCaretToolbarController::readingBarClearsTheSelectedLines_data()
{
    // Lines 20 points high; in screen space line 0 spans y 660 to 680, line 1 640 to 660.
    QTest::addColumn<QPointF>("down");
    QTest::addColumn<QPointF>("up");
    QTest::addColumn<int>("clickCount");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("above");
    QTest::addColumn<qreal>("edge"); // the bar's top (below) or bottom (above)
    // At the pointer the bar's top would be 677 - 4 - 6 = 667, covering most of the line from 660
    // to 680. Going by the line's bottom gives 654 and leaves the text readable.
    QTest::newRow("double click, pointer near the line's top") << QPointF(104, 677) << QPointF(104, 677) << 2 << qint64(4) << false
                                                              << 660.0 - 6;
    QTest::newRow("drag down over two lines: below the last") << QPointF(100, 670) << QPointF(58, 650) << 1 << qint64(15) << false
                                                             << 640.0 - 6;
    QTest::newRow("drag up over two lines: above the first") << QPointF(58, 650) << QPointF(104, 670) << 1 << qint64(15) << true
                                                            << 680.0 + 6;
    // The selected line lies at y 660 to 680, far from the release at 300. Its bounds are then
    // ignored and the usual 4 + 6 points below the pointer apply.
    QTest::newRow("lines away from the pointer: at the pointer") << QPointF(300, 300) << QPointF(300, 300) << 2 << qint64(4) << false
                                                                << 300.0 - 4 - 6;
}

void TestCaretToolbarController::readingBarClearsTheSelectedLines()
{
    QFETCH(QPointF, down);
    QFETCH(QPointF, up);
    QFETCH(int, clickCount);
    QFETCH(qint64, length);
    QFETCH(bool, above);
    QFETCH(qreal, edge);
    auto element = FakeElement::create();
    element->setRole(QStringLiteral("AXStaticText"));
    element->setSelectedText(QStringLiteral("selected words"));
    element->setSelectedRange({10, length});
    // Characters 0 to 19 on line 0 (AX y 400), 20 on on line 1 (AX y 420).
    element->setParameterized(platform::ax::BoundsForRange, [](const platform::AXValue &p) -> std::optional<platform::AXValue> {
        const auto range = std::get<TextRange>(p);
        const qint64 line = range.location / 20;
        return QRectF(40 + 6 * (range.location % 20), 400 + 20 * line, 6 * range.length, 20);
    });
    m_accessibility->fake.setFocused(element, editorPid);
    m_toolbar->mouseDown(down);
    m_toolbar->mouseUp(up, clickCount);
    advance(150ms);
    QVERIFY(m_toolbar->isVisible());
    QVERIFY(m_toolbar->model().reading());
    const QRectF frame = m_toolbar->panel()->frame();
    // The lines move the bar up or down but not sideways: x still follows the pointer, with 1 for
    // the width of its box and 6 for the gap.
    QCOMPARE(frame.x(), up.x() + 1 + 6);
    QCOMPARE(above ? frame.y() : frame.y() + frame.height(), edge);
}

void TestCaretToolbarController::mouseAnchoredBarGoesOnInput()
{
    auto element = FakeElement::create();
    element->setRole(QStringLiteral("AXTextField"));
    element->setValue(QStringLiteral("some text"));
    element->setSelectedRange({0, 4});
    m_accessibility->fake.setFocused(element, editorPid);
    // A release with a click count of 2 is enough without a press before it. The look follows
    // after 150 ms of fake time.
    const auto showAtMouse = [&] {
        m_toolbar->mouseUp(QPointF(300, 300), 2);
        advance(150ms);
        QVERIFY(m_toolbar->isVisible());
        QVERIFY(m_toolbar->mouseAnchorPID());
    };

    // Lets the poll find that there is nothing to do and come to rest, so the check after showing
    // proves that the bar itself woke it.
    m_toolbar->tick();
    QVERIFY(!m_toolbar->isPolling());
    showAtMouse();
    QVERIFY2(m_toolbar->isPolling(), "a shown bar wakes the poll, which must see it go");
    m_toolbar->tick(); // the timer leaves a mouse-anchored bar alone
    QVERIFY(m_toolbar->isVisible() && !m_toolbar->hiding());
    m_toolbar->keyDown(GlobalEvent::unmapped, {}); // the first typed key
    // The anchor is dropped by the key at once, before the fade-out has ended, so a tick in
    // between no longer takes the bar for a mouse-anchored one.
    QVERIFY(!m_toolbar->mouseAnchorPID());
    waitHidden();

    showAtMouse();
    m_toolbar->mouseDown(QPointF(10, 10));
    QVERIFY(!m_toolbar->mouseAnchorPID());
    waitHidden();

    showAtMouse();
    // A change of application reaches the toolbar through no key or button. The next tick has to
    // notice that the frontmost process is no longer the anchored one, which is why the poll must
    // stay awake while the bar is shown.
    m_session->setFrontmost(RunningApplication{editorPid + 1, QStringLiteral("other"), 78});
    m_toolbar->tick();
    QVERIFY(!m_toolbar->mouseAnchorPID());
    waitHidden();
}

// The bar goes 6 to the right of the rectangle and 6 below or above it. If it does not fit on the
// wanted side it changes sides, and its x is kept 4 inside the usable area.
void TestCaretToolbarController::placement_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("preferAbove");
    QTest::addColumn<QPointF>("mouse");
    QTest::addColumn<QRectF>("expected");
    const QPointF mouse(10, 10);
    // The bar is 100 x 32 here.
    QTest::newRow("below, to the right") << QRectF(500, 500, 40, 16) << false << mouse << QRectF(546, 462, 100, 32);
    QTest::newRow("above when preferred") << QRectF(500, 500, 40, 16) << true << mouse << QRectF(546, 522, 100, 32);
    // Below would put the bar's bottom at 50 - 6 - 32 = 12, under the usable area's edge at 30, so
    // it goes above: 50 + 16 + 6 = 72.
    QTest::newRow("near the bottom: above") << QRectF(500, 50, 40, 16) << false << mouse << QRectF(546, 72, 100, 32);
    QTest::newRow("near the top, preferring above: below")
        << QRectF(500, 1040, 40, 16) << true << mouse << QRectF(546, 1002, 100, 32);
    // Unlimited, x would be 1900 + 10 + 6 = 1916. The furthest allowed is 1920 - 4 - 100 = 1816.
    QTest::newRow("right edge: pulled 4 inside") << QRectF(1900, 500, 10, 16) << false << mouse << QRectF(1816, 462, 100, 32);
    // Unlimited, x would be -1424, under the side panel. The usable area starts at -1400, so 4
    // inside it is -1396.
    QTest::newRow("left screen, pushed right of its side panel") << QRectF(-1440, 500, 10, 16) << false << mouse
                                                                  << QRectF(-1396, 462, 100, 32);
    // Above would end at 1400 + 6 + 32 = 1438, past this screen's 1400, so the bar goes below at
    // 1390 - 38 = 1352. The scale of 2 does not enter: positions and gaps are in points.
    QTest::newRow("right screen at 2x, top edge") << QRectF(2500, 1390, 10, 10) << true << mouse
                                                  << QRectF(2516, 1352, 100, 32);
    // The rectangle touches no screen, so the one under the mouse is used, and x is pulled to its
    // left edge plus 4: 1920 + 4 = 1924.
    QTest::newRow("off every screen: the mouse's screen")
        << QRectF(-5000, 500, 10, 10) << false << QPointF(2500, 500) << QRectF(1924, 462, 100, 32);
    QTest::newRow("no screen matches: the first") << QRectF(-5000, 500, 10, 10) << false << QPointF(-9000, 0)
                                                  << QRectF(4, 462, 100, 32);
}

void TestCaretToolbarController::placement()
{
    QFETCH(QRectF, rect);
    QFETCH(bool, preferAbove);
    QFETCH(QPointF, mouse);
    QFETCH(QRectF, expected);
    // A 1x primary, a 1.5x screen on its left with a 40-point side panel, a 2x screen on
    // its right that is taller and has no panel.
    const QList<ScreenInfo> screens = {
        mainScreen(),
        {QRectF(-1440, 0, 1440, 900), QRectF(-1400, 0, 1400, 900), 1.5, QStringLiteral("left")},
        {QRectF(1920, 0, 1280, 1400), QRectF(1920, 0, 1280, 1400), 2.0, QStringLiteral("right")},
    };
    QCOMPARE(CaretToolbar::placement(rect, preferAbove, QSizeF(100, 32), screens, mouse), expected);
}

void TestCaretToolbarController::fadeOutTokenKeepsPlacedBar()
{
    // Placed directly, without a selection or a tick, so nothing but the fade logic is under test.
    m_toolbar->place(QRectF(500, 500, 1, 8), false);
    QVERIFY(m_toolbar->isVisible());
    // Waits for the fade-in to finish, so the fade-out below starts from a fully visible bar.
    QTRY_COMPARE_WITH_TIMEOUT(m_toolbar->panel()->windowOpacity(), 1.0, 5000);

    m_toolbar->hide();
    // Each fade-out has its own token. When it ends it may hide the bar only if its token is still
    // the current one; otherwise an old fade would take away a bar that was placed again in the
    // meantime.
    const std::optional<QUuid> token = m_toolbar->hiding();
    QVERIFY(token);
    m_toolbar->hide(); // a second hide does not start another fade-out
    QCOMPARE(m_toolbar->hiding(), token);
    m_toolbar->place(QRectF(600, 500, 1, 8), false); // within the 0.12 s
    QVERIFY(!m_toolbar->hiding());
    // The fade-out's end finds no token of its own; the bar fades back in and stays.
    QTRY_COMPARE_WITH_TIMEOUT(m_toolbar->panel()->windowOpacity(), 1.0, 5000);
    QVERIFY(m_toolbar->isVisible());

    m_toolbar->hide();
    waitHidden();
    QVERIFY(!m_toolbar->hiding());
}

void TestCaretToolbarController::resetConditions_data()
{
    QTest::addColumn<QString>("condition");
    QTest::newRow("own application in front") << "own";
    // The own application is recognised by process id or by identifier. This row uses the foreign
    // id 999 with the own identifier, the row before it the own id with another identifier, so
    // each test has to work alone.
    QTest::newRow("own identifier in front") << "ownIdentifier";
    QTest::newRow("no frontmost application") << "none";
    // Trust is taken away in the session, not in the accessibility service, so the toolbar can
    // find out without a counted call.
    QTest::newRow("accessibility switched off") << "untrusted";
    QTest::newRow("suspended by the card") << "suspended";
    QTest::newRow("both switches off") << "switchesOff";
}

void TestCaretToolbarController::resetConditions()
{
    QFETCH(QString, condition);
    bool suspended = false;
    m_toolbar->isSuspended = [&suspended] { return suspended; };
    focusField({0, 5});
    pressSelectionKey();
    m_toolbar->tick();
    advance(300ms);
    m_toolbar->tick();
    // The bar is up, the field keeps its selection and the key is recent. Of what the toolbar
    // watches, the condition below is all that changes, so it alone can be the reason for hiding.
    QVERIFY(m_toolbar->isVisible());

    if (condition == QLatin1String("own"))
        m_session->setFrontmost(RunningApplication{ownPid, QStringLiteral("tavrin-settings"), 5});
    else if (condition == QLatin1String("ownIdentifier"))
        m_session->setFrontmost(RunningApplication{999, QStringLiteral("org.example.tavrin"), 5});
    else if (condition == QLatin1String("none"))
        m_session->setFrontmost(std::nullopt);
    else if (condition == QLatin1String("untrusted"))
        m_session->setTrusted(false);
    else if (condition == QLatin1String("suspended"))
        suspended = true;
    else {
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, false));
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, false));
    }
    // The condition has to be checked before the service is asked: one tick must empty the
    // signature and start hiding with no accessibility call.
    m_accessibility->calls = 0;
    m_toolbar->tick();
    QVERIFY(m_toolbar->lastSignature().isEmpty());
    QCOMPARE(m_accessibility->calls, 0);
    waitHidden();
}

// A browser in front that reports no focused element is asked to switch its accessibility on by a
// write to its application element, and remembered by process id so that it is not asked with each
// tick.
void TestCaretToolbarController::browserEnhancedOncePerProcess()
{
    const RunningApplication chrome{300, QStringLiteral("google-chrome"), 90};
    m_session->setFrontmost(chrome);
    auto app = m_accessibility->fake.applicationElement(chrome.pid);
    // Adds up the writes to this one attribute, since the application element may receive writes
    // to others as well.
    const auto enhancedWrites = [&app] {
        int n = 0;
        for (const auto &write : app->writes())
            n += write.first == platform::ax::EnhancedUserInterface;
        return n;
    };
    pressSelectionKey();
    m_toolbar->tick();
    // No time passes between these ticks, so the second is a full look as well; the remembered id
    // is what holds back another write.
    m_toolbar->tick();
    QCOMPARE(enhancedWrites(), 1);
    QCOMPARE(m_toolbar->enhancedPIDs(), QSet<qint64>{chrome.pid});

    // The browser quits; a new one reusing the process id is asked again.
    QVERIFY(m_session->watched().contains(chrome.pid));
    // The session reports the end of a watched process, and both sets are cleared right then,
    // without a tick. An id left behind would keep a later process with the same number from being
    // asked.
    m_session->terminate(chrome.pid);
    QVERIFY(m_toolbar->enhancedPIDs().isEmpty());
    QVERIFY(m_toolbar->accessibilityEnabledPIDs().isEmpty());
    m_toolbar->tick();
    // The fake keeps the same application element after the quit, so the count goes on from 1. The
    // selection key is still recent, as fake time has not moved.
    QCOMPARE(enhancedWrites(), 2);

    // A browser that reports a focused element is left as it is, and asked again later.
    const RunningApplication edge{301, QStringLiteral("microsoft-edge"), 91};
    m_session->setFrontmost(edge);
    auto page = FakeElement::create();
    page->setRole(QStringLiteral("AXWebArea"));
    // A focused element shows that the browser already answers, so no write is needed. Its id
    // stays out of the set, which leaves it open to be asked on a later look.
    m_accessibility->fake.setFocused(page, edge.pid);
    m_toolbar->tick();
    QVERIFY(!m_toolbar->enhancedPIDs().contains(edge.pid));

    // Not a browser of the list: never.
    m_session->setFrontmost(RunningApplication{302, QStringLiteral("firefox"), 92});
    m_toolbar->tick();
    QVERIFY(!m_toolbar->enhancedPIDs().contains(302));
}

void TestCaretToolbarController::accessibilitySwitchedOnOncePerProcess()
{
    auto app = m_accessibility->fake.applicationElement(editorPid);
    focusField({0, 5});
    // Three looks by key and then one by mouse: both routes have to share the same memory of the
    // process, or the mouse would write a second time.
    for (int i = 0; i < 3; ++i) {
        pressSelectionKey();
        m_toolbar->tick();
        advance(300ms);
    }
    m_toolbar->mouseUp(QPointF(300, 300), 2);
    advance(150ms);
    int manual = 0;
    for (const auto &write : app->writes())
        manual += write.first == platform::ax::ManualAccessibility;
    QCOMPARE(manual, 1);
    QCOMPARE(m_toolbar->accessibilityEnabledPIDs(), QSet<qint64>{editorPid});
}

void TestCaretToolbarController::barButtonsStartRunAndChooseLanguage()
{
    // Two different languages, so that a run started with the wrong setting shows up: translating
    // an editable selection uses FR, reading uses DE.
    QVERIFY(SettingsStore::standard().setString(Preferences::Keys::translateTarget, QStringLiteral("FR")));
    QVERIFY(SettingsStore::standard().setString(Preferences::Keys::screenshotTarget, QStringLiteral("DE")));
    QList<RewriteMode> runs;
    m_toolbar->setRun([&runs](const RewriteMode &mode) { runs.append(mode); });

    m_toolbar->model().setReading(false);
    m_toolbar->place(QRectF(500, 500, 1, 8), false);
    m_toolbar->panel()->view()->runButton()->click();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.last(), RewriteMode::translate(Languages::language(QStringLiteral("FR"))));
    // Starting a run also begins to hide the bar.
    QVERIFY(m_toolbar->hiding());

    m_toolbar->model().setReading(true);
    // Placing the bar again cancels the fade-out begun by the first click, so the second click
    // meets a bar that is in use.
    m_toolbar->place(QRectF(500, 500, 1, 8), false);
    m_toolbar->panel()->view()->runButton()->click();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.last(), RewriteMode::read(Languages::language(QStringLiteral("DE")), false));

    // The language menu of a reading bar: the reading target is checked; a choice is
    // stored for reading and shown on the bar.
    m_toolbar->chooseLanguage();
    QMenu *menu = m_toolbar->languageMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), Languages::all().size());
    QAction *checked = nullptr;
    QAction *japanese = nullptr;
    // Each entry carries its language code as data, so entries are found by code and not by their
    // visible text.
    for (QAction *a : menu->actions()) {
        if (a->isChecked())
            checked = a;
        if (a->data().toString() == QLatin1String("JA"))
            japanese = a;
    }
    QVERIFY(checked && japanese);
    QCOMPARE(checked->data().toString(), QStringLiteral("DE"));
    QVERIFY(checked->text().startsWith(QStringLiteral("DE \u00B7 ")));
    japanese->trigger();
    // Waits, since the new language may reach the bar through the event loop and not within
    // trigger().
    QTRY_COMPARE_WITH_TIMEOUT(m_toolbar->model().language(), QStringLiteral("JA"), 5000);
    QCOMPARE(Preferences::screenshotTarget().code, QStringLiteral("JA"));
    // The choice was made on a reading bar, so the translation target must keep its value.
    QCOMPARE(Preferences::translateTarget().code, QStringLiteral("FR"));
    menu->close();
}

// Time is measured from the previous press, distance from the first press of the series. In the
// triple row the third press is 600 ms after the first but 300 ms after the second, so it counts.
// In the row that goes too far, x 6 is 2 from the previous press but 6 from the first, more than
// 5, so a new series starts.
void TestCaretToolbarController::clickCount_data()
{
    // Presses as (x, time ms); the desktop's interval 400 ms and distance 5 points.
    QTest::addColumn<QList<QPointF>>("presses");
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("double") << QList<QPointF>{{0, 0}, {0, 300}} << QList<int>{1, 2};
    QTest::newRow("triple") << QList<QPointF>{{0, 0}, {2, 300}, {4, 600}} << QList<int>{1, 2, 3};
    QTest::newRow("interval is inclusive") << QList<QPointF>{{0, 0}, {0, 400}} << QList<int>{1, 2};
    QTest::newRow("too slow") << QList<QPointF>{{0, 0}, {0, 401}} << QList<int>{1, 1};
    QTest::newRow("too far from the first press") << QList<QPointF>{{0, 0}, {4, 100}, {6, 200}} << QList<int>{1, 2, 1};
    QTest::newRow("a clock that went back starts afresh") << QList<QPointF>{{0, 1000}, {0, 900}} << QList<int>{1, 1};
}

void TestCaretToolbarController::clickCount()
{
    QFETCH(QList<QPointF>, presses);
    QFETCH(QList<int>, counts);
    platform::ClickCounter counter(400, 5);
    QList<int> got;
    for (const QPointF &p : presses)
        got.append(counter.press(QPointF(p.x(), 0), qint64(p.y())));
    QCOMPARE(got, counts);
    QCOMPARE(counter.count(), counts.last());
}

void TestCaretToolbarController::accessibilityEventsOnlyWithoutRawInput()
{
    // Raw input there: the bus's events are not followed, nothing is asked twice.
    platform::fake::FakeAccessibilityEvents &events = *m_busEvents;
    // The toolbar from init() goes first, so that it does not listen to the same monitor beside
    // the one made here.
    m_toolbar.reset();
    auto toolbar = std::make_unique<CaretToolbar>(*m_accessibility, *m_screens, *m_session, m_events.get());
    toolbar->setAccessibilityEvents(&events);
    toolbar->start();
    // The source was offered, but a working event monitor takes precedence, so no handler is
    // registered. Following both would look twice for one selection.
    QCOMPARE(events.handlerCount(), 0);
    QVERIFY(!toolbar->followsAccessibilityEvents());
    toolbar.reset();

    // Without it the events are followed, and let go with the toolbar.
    m_toolbar = makeEventToolbar(events);
    QCOMPARE(events.handlerCount(), 1);
    QVERIFY(m_toolbar->followsAccessibilityEvents());
    m_toolbar.reset();
    // The handler has to be gone with the toolbar, or a later event would call into a destroyed
    // object.
    QCOMPARE(events.handlerCount(), 0);

    // Which source works decides whether a toolbar can be had at all.
    platform::NullGlobalEventMonitor noRawInput;
    platform::NullAccessibilityEvents noBus;
    // A source that exists but does not work counts no more than a null source or a null pointer.
    platform::fake::FakeAccessibilityEvents noBusEither(false);
    QVERIFY(CaretToolbar::canFollowSelections(m_events.get(), &noBus));
    QVERIFY(CaretToolbar::canFollowSelections(&noRawInput, &events));
    QVERIFY(!CaretToolbar::canFollowSelections(&noRawInput, &noBus));
    QVERIFY(!CaretToolbar::canFollowSelections(&noRawInput, &noBusEither));
    QVERIFY(!CaretToolbar::canFollowSelections(nullptr, nullptr));
}

// `looks` says whether the event makes the poll look at the selection, `shows` whether the bar
// appears in the end. They differ where a selection is found but its place on the screen is not
// vouched for.
void TestCaretToolbarController::accessibilityEventRoute_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("placeKnown");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("looks");
    QTest::addColumn<bool>("shows");
    QTest::newRow("selection on the screen") << false << true << editorPid << true << true;
    // GTK and Qt on Wayland: positions within the window only.
    QTest::newRow("place on the screen unknown") << false << false << editorPid << true << false;
    QTest::newRow("password field") << true << true << editorPid << false << false;
    QTest::newRow("our own window") << false << true << ownPid << false << false;
    // A background application's event wakes the look, but says nothing of the place of
    // the frontmost one's selection.
    QTest::newRow("another application's event") << false << true << qint64(editorPid + 1) << true << false;
}

void TestCaretToolbarController::accessibilityEventRoute()
{
    QFETCH(bool, secure);
    QFETCH(bool, placeKnown);
    QFETCH(qint64, pid);
    QFETCH(bool, looks);
    QFETCH(bool, shows);
    platform::fake::FakeAccessibilityEvents &events = *m_busEvents;
    m_toolbar = makeEventToolbar(events);
    // The field itself is an ordinary one: what the event says decides.
    focusField({0, 5});
    // The field has a selection from the start, yet the poll must not find it by itself: on this
    // route an event takes the part of the selection key.
    m_toolbar->tick();
    QVERIFY2(m_toolbar->lastSignature().isEmpty(), "no look without an event");

    platform::AccessibilityEvent e = selectionEvent(placeKnown);
    e.secure = secure;
    e.pid = pid;
    // A password field's event comes without its text, so the secure flag is what is left to judge
    // it by.
    if (secure)
        e.text.clear();
    events.send(e);
    m_toolbar->tick();
    // Secure events and those of the own process are dropped before any look, so they leave the
    // signature empty.
    QCOMPARE(!m_toolbar->lastSignature().isEmpty(), looks);
    advance(249ms);
    m_toolbar->tick();
    QVERIFY2(!m_toolbar->isVisible(), "shown before the selection held still for 0.25 s");
    advance(1ms);
    m_toolbar->tick();
    QCOMPARE(m_toolbar->isVisible(), shows);
    if (shows) {
        // Beside the selection as on the keyboard route: 6 right of it, 6 below it.
        const QRectF frame = m_toolbar->panel()->frame();
        QCOMPARE(frame.x(), 146.0);
        QCOMPARE(frame.y() + frame.height(), 858.0);
    }
}

void TestCaretToolbarController::accessibilityEventRouteWaitsAndFollowsFocus()
{
    platform::fake::FakeAccessibilityEvents &events = *m_busEvents;
    m_toolbar = makeEventToolbar(events);
    auto field = focusField({0, 1});
    // The user extends the selection a character at a time, an event each: no bar while
    // it moves.
    for (int length = 1; length <= 5; ++length) {
        // Each event carries the same text and bounds; the length of the field's range is what
        // differs. Each step lasts 200 ms, so after five steps a full second has passed without
        // the selection holding still for 0.25 s.
        field->setSelectedRange({0, length});
        events.send(selectionEvent());
        m_toolbar->tick();
        advance(200ms);
        m_toolbar->tick();
        QVERIFY2(!m_toolbar->isVisible(), qPrintable(QStringLiteral("shown while moving, at %1").arg(length)));
    }
    // Together with the last 200 ms of the loop the final range has now been the same for 300 ms.
    advance(100ms);
    m_toolbar->tick();
    QVERIFY(m_toolbar->isVisible());

    // The focus moves to another element: the bar goes at once.
    platform::AccessibilityEvent focus;
    focus.type = platform::AccessibilityEvent::Type::FocusChanged;
    focus.pid = editorPid;
    focus.role = QStringLiteral("push button");
    events.send(focus);
    // Checked without a tick in between: the focus event itself starts the fade-out and empties
    // the signature.
    QVERIFY(m_toolbar->hiding().has_value());
    QVERIFY(m_toolbar->lastSignature().isEmpty());
    waitHidden();

    // The selection goes away: its event makes the poll look, and nothing shows.
    field->setSelectedRange({5, 0});
    platform::AccessibilityEvent gone = selectionEvent();
    gone.text.clear();
    // A caret has no selected area, so the event comes without text and without bounds, and both
    // have to be accepted as missing.
    gone.bounds.reset();
    events.send(gone);
    // The three ticks span 0.6 s, longer than a selection needs to settle, so a bar that was
    // merely late would be caught.
    for (int i = 0; i < 3; ++i) {
        m_toolbar->tick();
        advance(300ms);
    }
    QVERIFY(!m_toolbar->isVisible());
    QVERIFY(m_toolbar->lastSignature().isEmpty());
}

// Supplies main() with the application object that widgets need and runs the test slots. The moc
// include has to follow because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TestCaretToolbarController)
#include "tst_carettoolbarcontroller.moc"
