/*
 * Takes a ReviewPanelController through the life of a card (loading, result or error, closed or
 * kept open) and checks its model, its frame and the widgets found by object name. For each test
 * init builds a private profile, a fixed screen and a fake click monitor; the test then builds the
 * controller on top of them, mostly with make. Frames are in screen space, y upwards, and include
 * a 40-point margin around the visible card, hence the 40s in the sums. Some effects come on a
 * later turn of the event loop, so those checks wait for them.
 */
#include "card/cardtexts.h"
#include "card/cardwidgets.h"
#include "card/reviewgeometry.h"
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "core/settingsstore.h"
#include "platform/fake/fakemousedownmonitor.h"
#include "platform/fake/fakepasteboard.h"
#include "platform/compositing.h"
#include "platform/screens.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollBar>
#include <QMenu>
#include "platform/focuslocator.h"

#include <QTest>
#include <QVariantAnimation>

#include <memory>

using platform::ScreenInfo;
using platform::fake::FakeMouseDownMonitor;

namespace {

// The placement numbers in these tests are worked out from this screen: 1440 points wide, 900
// high, 875 of them usable.
const ScreenInfo mainScreen{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 2.0, QStringLiteral("main")};

RewriteMode translateMode() { return RewriteMode::translate(Languages::language(QStringLiteral("EN"))); }
RewriteMode readMode() { return RewriteMode::read(Languages::language(QStringLiteral("ZH")), false); }
// A screenshot is the read mode with its flag set, so the pin and outside clicks treat it as they
// do a read card.
RewriteMode screenshotMode() { return RewriteMode::read(Languages::language(QStringLiteral("JA")), true); }

// Turns the "mode" column of a data row into a mode. A name other than "translate" and "read"
// gives the screenshot mode, so a further mode needs a branch of its own.
RewriteMode modeNamed(const QString &name)
{
    if (name == QLatin1String("translate"))
        return translateMode();
    return name == QLatin1String("read") ? readMode() : screenshotMode();
}

// The text wraps, so its height follows the number of sentences: 6 make the card grow, 60 run into
// its height limit.
QString longText(int sentences)
{
    QString t;
    for (int i = 0; i < sentences; ++i)
        t += QStringLiteral("This sentence is here to make the translation long enough to need more room. ");
    return t;
}

/// Finishes every fade-out animation now, oldest first.
QList<QVariantAnimation *> fades(ReviewPanelController &c)
{
    // Looks the animations up in the order they were created, as Qt keeps children in that order.
    // The tests run each one to its end themselves with setCurrentTime.
    return c.findChildren<QVariantAnimation *>(QStringLiteral("fadeOut"));
}

} // namespace

class TestReviewPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showOpensLoadingCard();
    void stateChangesKeepCallbacksAndFlags();
    void staysOpen_data();
    void staysOpen();
    void outsideClick_data();
    void outsideClick();
    void outsideClickMonitorLifetime();
    void closeThenShowKeepsCard();
    void twoClosesOnlyLastHides();
    void closeUnanimatedAndOffscreen();
    void pinToggleWritesSetting();
    void pinnedReadFromSettings();
    void panelHeightLimits();
    void textThatFitsDoesNotScroll_data();
    void textThatFitsDoesNotScroll();
    void growsUpKeepsBottomEdge();
    void hangingKeepsTopEdge();
    void placesAtMouseWithoutAnchor();
    void placesWhereTheUserLooks_data();
    void placesWhereTheUserLooks();
    void onlyTheUserMovesTheCard();
    void texts_data();
    void texts();
    void languageMenu();
    void defaultActionAndCopy_data();
    void defaultActionAndCopy();
    void errorViewButtons_data();
    void errorViewButtons();
    void opaqueWithoutCompositor();
    void remembersPreviousApplication();

private:
    ReviewPanelController &make(platform::Compositing *compositing = nullptr);
    // The QVERIFY leaves only this helper: a failed write is recorded as a failure, but the
    // calling test goes on.
    void setLanguage(const QString &lang) { QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), lang)); }
    // Finds a widget of the card by its object name, or null when the present card has none, which
    // the tests use to see that a button is not offered. The panel exists only after the first
    // show, so call it after that. A change of state can replace widgets, so look them up again
    // afterwards.
    template<typename T>
    T *child(const char *name)
    {
        return m_controller->panel()->findChild<T *>(QLatin1String(name));
    }

    // In the order they depend on each other: the controller is given the screens and the monitor,
    // so it is declared last and destroyed first.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<platform::FixedScreens> m_screens;
    std::unique_ptr<FakeMouseDownMonitor> m_monitor;
    std::unique_ptr<ReviewPanelController> m_controller;
};

/// A session that tells what the row says of its pointer and focused window.
class FixedFocusLocator final : public platform::FocusLocator
{
public:
    // Empty when the session cannot tell where the pointer is; the focused window counts then.
    std::optional<QPointF> at;
    std::optional<platform::FocusedWindow> window;
    std::optional<platform::FocusedWindow> focusedWindow() override { return window; }
    std::optional<QPointF> pointer() override { return at; }
};

// Names whatever application the test puts in front, or none.
class FixedWorkspace final : public platform::Workspace
{
public:
    std::optional<platform::RunningApplication> front;
    std::optional<platform::RunningApplication> frontmostApplication() const override { return front; }
};

void TestReviewPanel::init()
{
    // Comes first: the settings store is pointed into this profile, and setLanguage writes to it.
    m_env = std::make_unique<TestEnvironment>();
    setLanguage(QStringLiteral("en"));
    m_screens = std::make_unique<platform::FixedScreens>(QList<ScreenInfo>{mainScreen});
    // A known place for the mouse, so that a card shown without an anchor lands on the same spot
    // in each run.
    m_screens->setMouseLocation(QPointF(400, 500));
    m_monitor = std::make_unique<FakeMouseDownMonitor>();
}

void TestReviewPanel::cleanup()
{
    // The controller goes before the monitor and the screens it was given. The profile goes last,
    // so that the real settings are back only when nothing of the test is left to use them.
    m_controller.reset();
    m_monitor.reset();
    m_screens.reset();
    m_env.reset();
}

// Builds the controller and replaces an earlier one, so a reference from a previous call must not
// be used afterwards. It gets no workspace; a test that needs one builds its controller itself.
ReviewPanelController &TestReviewPanel::make(platform::Compositing *compositing)
{
    m_controller = std::make_unique<ReviewPanelController>(*m_screens, m_monitor.get(), nullptr, compositing);
    return *m_controller;
}

void TestReviewPanel::showOpensLoadingCard()
{
    ReviewPanelController &c = make();
    QVERIFY(!c.isVisible());
    // The window is not created before the first show.
    QVERIFY(!c.panel());
    c.show(readMode(), {}, QRectF(200, 500, 100, 20));
    QVERIFY(c.isVisible());
    QVERIFY(c.model().state().isLoading());
    QVERIFY(!c.model().shown()); // appears on the next turn of the event loop
    QTRY_VERIFY(c.model().shown());
    QVERIFY(child<CardWidgets::ShimmerLines>("shimmer")->isSweeping());
    // A card of 460 points with 40 points of margin on either side.
    QCOMPARE(c.frame().width(), 540.0);
    // The card's top edge is 6 points under the anchor, its left edge on the anchor's.
    QCOMPARE(c.frame().x() + 40, 200.0);
    // The anchor's lower edge is at 500, so the card's top is at 500 - 6 = 494; the frame reaches
    // 40 points higher.
    QCOMPARE(c.frame().y() + c.frame().height() - 40, 494.0);
    QVERIFY(!c.growsUp());
}

void TestReviewPanel::stateChangesKeepCallbacksAndFlags()
{
    ReviewPanelController &c = make();
    int retries = 0;
    QString replaced;
    ReviewPanelController::Actions actions;
    actions.retry = [&] { ++retries; };
    actions.replace = [&](const QString &t) { replaced = t; };
    c.show(translateMode(), actions, QRectF(200, 500, 100, 20));
    // Nothing has come back yet, so there is nothing to run again.
    QVERIFY(!c.model().canRetry());

    c.showResult(QStringLiteral("Hallo"), QStringLiteral("Hello"));
    QCOMPARE(c.model().state(), ReviewState::result(QStringLiteral("Hallo")));
    QCOMPARE(c.model().original(), std::optional<QString>(QStringLiteral("Hello")));
    QVERIFY(c.model().canRetry());

    // A change of language loads again on the same card: the mode is exchanged, while the original
    // and the permission to retry stay.
    c.showLoading(translateMode().withLanguage(Languages::language(QStringLiteral("DE"))));
    QVERIFY(c.model().state().isLoading());
    QCOMPARE(c.model().mode().language().code, QStringLiteral("DE"));
    QCOMPARE(c.model().original(), std::optional<QString>(QStringLiteral("Hello"))); // kept
    QVERIFY(c.model().canRetry());

    // The first flag offers the settings button, the second allows a retry. False here takes back
    // the retry that the result had allowed.
    c.showError(QStringLiteral("Nope"), true, false, QStringLiteral("Grant Access…"));
    QCOMPARE(c.model().state(), ReviewState::error(QStringLiteral("Nope"), true));
    QVERIFY(!c.model().canRetry());
    QCOMPARE(c.model().settingsTitle(), QStringLiteral("Grant Access…"));
    QVERIFY(c.isVisible());

    // The callbacks were given once, to show, and must have survived three changes of state.
    // onRetry works although canRetry is false: the flag governs what the card offers, not whether
    // the callback is there.
    c.model().onRetry();
    c.model().onReplace(QStringLiteral("x"));
    QCOMPARE(retries, 1);
    QCOMPARE(replaced, QStringLiteral("x"));

    // A new run starts over: loading, no original, no retry.
    c.show(readMode(), {}, std::nullopt);
    QVERIFY(c.model().state().isLoading());
    QVERIFY(!c.model().original());
    QVERIFY(!c.model().canRetry());
}

// Three things must come together for a card to stay open: a read or screenshot mode, the pin, and
// no error. The first three rows have them all; each of the last three takes one away.
void TestReviewPanel::staysOpen_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("read result pinned") << "read" << "result" << true << true;
    QTest::newRow("read loading pinned") << "read" << "loading" << true << true;
    QTest::newRow("screenshot result pinned") << "screenshot" << "result" << true << true;
    QTest::newRow("read error pinned") << "read" << "error" << true << false;
    QTest::newRow("read result unpinned") << "read" << "result" << false << false;
    QTest::newRow("translate result pinned") << "translate" << "result" << true << false;
}

void TestReviewPanel::staysOpen()
{
    QFETCH(QString, mode);
    QFETCH(QString, state);
    QFETCH(bool, pinned);
    QFETCH(bool, staysOpen);
    ReviewPanelController &c = make();
    // Set before show, which must leave the pin as it is.
    c.model().setPinned(pinned);
    c.show(modeNamed(mode), {}, QRectF(200, 500, 100, 20));
    // A "loading" row needs no step here, as show leaves the card loading.
    if (state == QLatin1String("result"))
        c.showResult(QStringLiteral("text"), std::nullopt);
    else if (state == QLatin1String("error"))
        c.showError(QStringLiteral("failed"), false, true, QStringLiteral("Open Settings"));
    QCOMPARE(c.staysOpen(), staysOpen);
    QVERIFY(c.isVisible());
}

// A click outside closes a read or screenshot card once it has something to show, unless the pin
// holds it. The pin does not hold an error, so that row closes although it is pinned. A card that
// is still loading stays, and a translate card is not watched at all.
void TestReviewPanel::outsideClick_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("closes");
    QTest::newRow("read loading") << "read" << "loading" << false << false;
    QTest::newRow("read result") << "read" << "result" << false << true;
    QTest::newRow("read result pinned") << "read" << "result" << true << false;
    QTest::newRow("read error pinned") << "read" << "error" << true << true;
    QTest::newRow("screenshot result") << "screenshot" << "result" << false << true;
    QTest::newRow("translate result") << "translate" << "result" << false << false;
    QTest::newRow("translate error") << "translate" << "error" << false << false;
}

void TestReviewPanel::outsideClick()
{
    QFETCH(QString, mode);
    QFETCH(QString, state);
    QFETCH(bool, pinned);
    QFETCH(bool, closes);
    ReviewPanelController &c = make();
    c.model().setPinned(pinned);
    c.show(modeNamed(mode), {}, QRectF(200, 500, 100, 20));
    if (state == QLatin1String("result"))
        c.showResult(QStringLiteral("text"), QStringLiteral("original"));
    else if (state == QLatin1String("error"))
        c.showError(QStringLiteral("failed"), false, true, QStringLiteral("Open Settings"));
    // Watching follows from the mode alone. Loading and pinned cards are watched too; whether a
    // click closes them is decided when it comes.
    QCOMPARE(c.isWatchingOutsideClicks(), mode != QLatin1String("translate"));

    // The right button counts as a click outside as well.
    m_monitor->click(platform::MouseButton::Right);
    QVERIFY(c.isVisible()); // the handler's work is queued
    QCoreApplication::processEvents();
    QCOMPARE(!c.isVisible(), closes);
    if (closes) {
        // The controller calls the card hidden at once, while its window is still fading.
        // closing() holds the token of that fade, and the window itself goes when the fade ends.
        QVERIFY(c.closing());
        QVERIFY(!c.isWatchingOutsideClicks());
        QTRY_VERIFY(!c.panel()->isVisible());
    }
}

void TestReviewPanel::outsideClickMonitorLifetime()
{
    ReviewPanelController &c = make();
    c.show(readMode(), {}, std::nullopt);
    QCOMPARE(m_monitor->handlerCount(), 1);
    c.show(readMode(), {}, std::nullopt); // replaced, not added
    QCOMPARE(m_monitor->handlerCount(), 1);
    // A translate card must survive clicks elsewhere, so the handler of the card before it has to
    // go.
    c.show(translateMode(), {}, std::nullopt);
    QCOMPARE(m_monitor->handlerCount(), 0);
    c.show(screenshotMode(), {}, std::nullopt);
    // A close without a fade lets go of the handler too.
    c.close(false);
    QCOMPARE(m_monitor->handlerCount(), 0);

    // A refused monitor: the card simply stays.
    m_monitor->refuse = true;
    c.show(readMode(), {}, std::nullopt);
    c.showResult(QStringLiteral("text"), std::nullopt);
    // show has to cope with a monitor that registers nothing: the card works, and only closing by
    // a click outside is lost.
    QVERIFY(!c.isWatchingOutsideClicks());
    m_monitor->click();
    QCoreApplication::processEvents();
    QVERIFY(c.isVisible());

    // Without a monitor at all, likewise.
    m_controller = std::make_unique<ReviewPanelController>(*m_screens);
    // The assignment above destroyed the controller that `c` refers to, so the test uses
    // m_controller from here on.
    m_controller->show(readMode(), {}, std::nullopt);
    QVERIFY(!m_controller->isWatchingOutsideClicks());
}

void TestReviewPanel::closeThenShowKeepsCard()
{
    ReviewPanelController &c = make();
    c.show(readMode(), {}, std::nullopt);
    // From here the controller's isVisible and the panel's own differ: the first speaks of the
    // card, the second of the window that is fading.
    c.close(true);
    QVERIFY(!c.isVisible());
    QVERIFY(c.panel()->isVisible()); // fading out, still on screen
    const QList<QVariantAnimation *> pending = fades(c);
    QCOMPARE(pending.size(), 1);
    QPointer<QVariantAnimation> fade = pending.first();

    // Shown again before the fade has ended: the card must come back at full opacity and outlive
    // that fade.
    c.show(readMode(), {}, std::nullopt);
    QVERIFY(c.isVisible());
    QCOMPARE(c.panel()->windowOpacity(), 1.0);
    // The time is set by hand, so the result does not hang on the clock. A fade still in force
    // would leave the opacity below 1 here.
    fade->setCurrentTime(ReviewPanelController::fadeOutMs / 2);
    QCOMPARE(c.panel()->windowOpacity(), 1.0); // the old fade no longer touches the window
    // At its end a fade hides the window, unless the closing it belongs to has been called off in
    // the meantime.
    fade->setCurrentTime(ReviewPanelController::fadeOutMs);
    QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
    QVERIFY(c.isVisible());
    QVERIFY(c.panel()->isVisible());
    QCOMPARE(c.panel()->windowOpacity(), 1.0);
}

// Two closes start two fades, each with its own token. closing() holds the later one, and only the
// fade that carries it may hide the window.
void TestReviewPanel::twoClosesOnlyLastHides()
{
    ReviewPanelController &c = make();
    c.show(translateMode(), {}, std::nullopt);
    c.close(true);
    const std::optional<QUuid> first = c.closing();
    c.close(true);
    const std::optional<QUuid> second = c.closing();
    // Without a new token the older fade would pass for the current one and hide the window too
    // early.
    QVERIFY(second && second != first);
    const QList<QVariantAnimation *> both = fades(c); // in the order they were started
    QCOMPARE(both.size(), 2);
    QPointer<QVariantAnimation> older = both.at(0), newer = both.at(1);
    older->setCurrentTime(ReviewPanelController::fadeOutMs);
    QCOMPARE(older->state(), QAbstractAnimation::Stopped);
    QVERIFY(c.panel()->isVisible()); // the first completion carries a stale token
    QCOMPARE(c.closing(), second);
    // The current fade finishes the job: the window is hidden and the token cleared.
    newer->setCurrentTime(ReviewPanelController::fadeOutMs);
    QVERIFY(!c.panel()->isVisible());
    QVERIFY(!c.closing());
    // Put back once the window is hidden, or the next card would start out transparent.
    QCOMPARE(c.panel()->windowOpacity(), 1.0);
}

void TestReviewPanel::closeUnanimatedAndOffscreen()
{
    ReviewPanelController &c = make();
    c.close(true); // nothing on screen, nothing created
    QVERIFY(!c.closing());
    c.show(readMode(), {}, std::nullopt);
    // Without animation it is all done within the call: the window is hidden, and neither a token
    // nor a fade is left.
    c.close(false);
    QVERIFY(!c.panel()->isVisible());
    QVERIFY(!c.closing());
    QVERIFY(fades(c).isEmpty());
    // The card is already off the screen, so even an animated close starts nothing and closing()
    // stays empty.
    c.close(true);
    QVERIFY(!c.closing());
}

void TestReviewPanel::pinToggleWritesSetting()
{
    ReviewPanelController &c = make();
    c.show(readMode(), {}, std::nullopt);
    c.showResult(QStringLiteral("text"), std::nullopt);
    auto *pin = child<QAbstractButton>("pinButton");
    QVERIFY(pin);
    // isVisibleTo asks whether the button would be seen if the panel were, so it does not matter
    // that the window appears only on a later turn of the event loop.
    QVERIFY(pin->isVisibleTo(c.panel()));
    QCOMPARE(pin->toolTip(), QStringLiteral("Pin to keep it open"));
    // One click has to change the model, the stored setting and the tooltip together, and the next
    // click has to take all of it back.
    pin->click();
    QVERIFY(c.model().pinned());
    QCOMPARE(SettingsStore::standard().boolean(QStringLiteral("pinTranslationCard")), std::optional<bool>(true));
    QCOMPARE(pin->toolTip(), QStringLiteral("Unpin"));
    QVERIFY(c.staysOpen());
    pin->click();
    // Unpinning stores false; it does not remove the key, which would read as an empty optional.
    QCOMPARE(SettingsStore::standard().boolean(QStringLiteral("pinTranslationCard")), std::optional<bool>(false));

    // Errors hide the pin until the next result; translate mode never shows it.
    c.showError(QStringLiteral("failed"), false, false, QStringLiteral("Open Settings"));
    // The button is hidden and shown again, not rebuilt, so the pointer taken above stays good
    // through these changes.
    QVERIFY(!pin->isVisibleTo(c.panel()));
    c.showResult(QStringLiteral("text"), std::nullopt);
    QVERIFY(pin->isVisibleTo(c.panel()));
    c.show(translateMode(), {}, std::nullopt);
    c.showResult(QStringLiteral("text"), std::nullopt);
    QVERIFY(!pin->isVisibleTo(c.panel()));
}

void TestReviewPanel::pinnedReadFromSettings()
{
    // A model reads the setting when it is constructed, so each check makes a new one.
    QVERIFY(!ReviewModel().pinned());
    QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("pinTranslationCard"), true));
    QVERIFY(ReviewModel().pinned());
    // A value of the wrong type reads as absent.
    QVERIFY(SettingsStore::standard().setString(QStringLiteral("pinTranslationCard"), QStringLiteral("yes")));
    QVERIFY(!ReviewModel().pinned());
}

void TestReviewPanel::panelHeightLimits()
{
    ReviewPanelController &c = make();
    c.show(translateMode(), {}, QRectF(200, 800, 10, 20));
    c.showError(QStringLiteral("Short."), false, false, QStringLiteral("Open Settings"));
    // The content needs less than this, as the next check shows, so the frame is held at its lower
    // limit.
    QCOMPARE(c.frame().height(), 176.0);
    QVERIFY(c.panel()->view()->fittingHeight() < 176);

    // An anchor high on the screen: 800 - 6 = 794 points lie below it, enough for the tallest
    // card, 640 - 2 * 40 = 560 points without its margin.
    c.show(readMode(), {}, QRectF(200, 800, 10, 20));
    c.showResult(longText(60), longText(30));
    // The upper limit: the two long texts ask for more than this.
    QCOMPARE(c.frame().height(), 640.0);
    // The text areas gave up room so that nothing is cut off.
    QVERIFY(c.panel()->view()->fittingHeight() > 640);
    auto *result = child<CardWidgets::ScrollText>("resultText");
    auto *original = child<CardWidgets::ScrollText>("originalText");
    // Each text has a limit of its own, 360 points for the result and 120 for the original.
    QVERIFY(result->height() <= 360);
    QVERIFY(original->height() <= 120);
    // What does not fit is reached by scrolling.
    QVERIFY(result->verticalScrollBar()->maximum() > 0);
    // With the texts cut down, the whole layout fits into the window again at its width of 540
    // points.
    QVERIFY(c.panel()->view()->layout()->totalHeightForWidth(540) <= 640);
}

// Texts for which a height measured slightly too small would bring up a scroll bar: a single line,
// a wrapped line that is almost full, and blank lines between paragraphs.
void TestReviewPanel::textThatFitsDoesNotScroll_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << QStringLiteral("Hallo");
    QTest::newRow("two lines, the second nearly full")
        << QStringLiteral("We'll meet next Tuesday to discuss the release plan for the new version. Please prepare a progress note on your part beforehand.");
    QTest::newRow("paragraphs") << QStringLiteral("One.\n\nTwo.\n\nThree.");
}

void TestReviewPanel::textThatFitsDoesNotScroll()
{
    QFETCH(QString, text);
    ReviewPanelController &c = make();
    c.show(translateMode(), {}, QRectF(200, 700, 100, 20));
    c.showResult(text, std::nullopt);
    // The check is about the window as it stands on the screen, so it waits until the window is
    // exposed and then a little longer for layout work still queued.
    QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
    QTest::qWait(50);
    auto *result = child<CardWidgets::ScrollText>("resultText");
    // Three views of the same thing: there is no range to scroll, no bar on the screen, and the
    // document is no taller than the area that shows it.
    QCOMPARE(result->verticalScrollBar()->maximum(), 0);
    QVERIFY(!result->verticalScrollBar()->isVisible());
    QVERIFY(result->document()->size().height() <= result->viewport()->height());
}

void TestReviewPanel::growsUpKeepsBottomEdge()
{
    ReviewPanelController &c = make();
    // 100 points above the bottom of a screen with much room above.
    c.show(readMode(), {}, QRectF(200, 100, 100, 20));
    // Under the anchor there are only 100 - 6 = 94 points, too few for the card, so it goes above.
    QVERIFY(c.growsUp());
    const QRectF before = c.frame();
    // The anchor's upper edge is at 100 + 20 = 120, and the card's lower edge 6 points above that,
    // at 126.
    QCOMPARE(before.y() + 40, 126.0);
    c.showResult(longText(6), std::nullopt);
    const QRectF after = c.frame();
    QVERIFY(after.height() > before.height());
    // With y upwards this is the lower edge. It must not move when the text arrives, or the card
    // would grow down over its anchor.
    QCOMPARE(after.y(), before.y());
}

void TestReviewPanel::hangingKeepsTopEdge()
{
    ReviewPanelController &c = make();
    c.show(translateMode(), {}, QRectF(200, 700, 100, 20));
    // At 700 there is room enough below, so the card hangs under its anchor.
    QVERIFY(!c.growsUp());
    const QRectF before = c.frame();
    c.showResult(longText(6), std::nullopt);
    const QRectF after = c.frame();
    QVERIFY(after.height() > before.height());
    // The upper edge is y + height. The card gets taller downwards, so y shrinks by as much as the
    // height grows.
    QCOMPARE(after.y() + after.height(), before.y() + before.height());
    // Qt counts y downwards, so the frame is turned over within the screen's height of 900. The
    // window may follow its new frame a little later, hence the wait.
    QTRY_COMPARE(c.panel()->geometry(), platform::Geometry::toQt(after, 900).toRect());
}

void TestReviewPanel::placesAtMouseWithoutAnchor()
{
    ReviewPanelController &c = make();
    m_screens->setMouseLocation(QPointF(300, 600));
    c.show(readMode(), {}, std::nullopt);
    // Without an anchor the card stands beside the mouse, 12 points to the right: 300 + 12 = 312.
    QCOMPARE(c.frame().x() + 40, 312.0);
    // Its upper edge is 22 points under the mouse: 600 - 22 = 578.
    QCOMPARE(c.frame().y() + c.frame().height() - 40, 578.0);
    m_screens->setMouseLocation(QPointF(300, 60));
    c.show(readMode(), {}, std::nullopt);
    QVERIFY(c.growsUp());
    // With the mouse at 60 there is no room below, so the lower edge stands 14 points above it: 60
    // + 14 = 74.
    QCOMPARE(c.frame().y() + 40, 74.0);
}

// The rows go down the order of preference: the pointer, else the focused window, else the primary
// screen. The first row also has a window, to show that the pointer wins.
void TestReviewPanel::placesWhereTheUserLooks_data()
{
    // Screen space: y grows upwards. `point` is where the visible card's `part` stands.
    QTest::addColumn<std::optional<QPointF>>("pointer");
    QTest::addColumn<std::optional<QRectF>>("window");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QPointF>("point");
    // Reaches from 100 to 900 across and from 100 to 700 upwards, so its centre is at (500, 400),
    // where the second row expects the card's.
    const QRectF editor(100, 100, 800, 600);
    // Beside the pointer as with the screens' mouse, which the session's answer replaces.
    QTest::newRow("pointer") << std::optional<QPointF>(QPointF(300, 600)) << std::optional<QRectF>(editor)
                             << QStringLiteral("top left") << QPointF(312, 578);
    QTest::newRow("focused window") << std::optional<QPointF>() << std::optional<QRectF>(editor) << QStringLiteral("centre")
                                    << QPointF(500, 400);
    // Centred on a small window in the corner, then kept 8 points inside the visible frame.
    QTest::newRow("window at the edge") << std::optional<QPointF>() << std::optional<QRectF>(QRectF(1340, 0, 100, 60))
                                        << QStringLiteral("bottom left") << QPointF(1440 - 8 - 460, 8);
    // The primary screen's visible frame (without its 25-point top bar).
    QTest::newRow("nothing known") << std::optional<QPointF>() << std::optional<QRectF>() << QStringLiteral("centre")
                                   << QPointF(720, 437.5);
}

void TestReviewPanel::placesWhereTheUserLooks()
{
    QFETCH(std::optional<QPointF>, pointer);
    QFETCH(std::optional<QRectF>, window);
    QFETCH(QString, part);
    QFETCH(QPointF, point);
    FixedFocusLocator locator;
    locator.at = pointer;
    if (window)
        locator.window = platform::FocusedWindow{*window, 42, false};
    ReviewPanelController &c = make();
    // The screens' own mouse is put elsewhere, so a card placed by it would miss the expected
    // points.
    m_screens->setMouseLocation(QPointF(1000, 100));
    c.setFocusLocator(&locator);
    c.show(readMode(), {}, std::nullopt);
    // Takes the margin off on all four sides, which leaves the card as the user sees it.
    const QRectF card = c.frame().adjusted(40, 40, -40, -40);
    // QRectF calls the smaller y its top, which in this space is the card's lower edge. So "top
    // left" has to add the height, and the last case, "bottom left", takes top() as it is.
    const QPointF seen = part == QLatin1String("centre") ? card.center()
        : part == QLatin1String("top left")              ? QPointF(card.left(), card.top() + card.height())
                                                         : QPointF(card.left(), card.top());
    QCOMPARE(seen, point);
    // A run that has an anchor goes beside it whatever the session says.
    c.show(readMode(), {}, QRectF(200, 500, 100, 20));
    QCOMPARE(c.frame().x() + 40, 200.0);
}

// The controller keeps a place of its own for the card and takes over a move of the window only
// after the user has pressed the mouse on the card. The test moves the window without a press,
// then with one, then shows the card again.
void TestReviewPanel::onlyTheUserMovesTheCard()
{
    ReviewPanelController &c = make();
    c.show(translateMode(), {}, QRectF(200, 700, 100, 20));
    ReviewPanel *panel = c.panel();
    const QRectF placed = c.frame();
    const auto inQt = [](const QRectF &frame) { return platform::Geometry::toQt(frame, 900).toRect(); };

    // A place the window manager passes on while it maps the window is not the card's.
    panel->move(0, 0);
    // Waits for the move to arrive first; before that, an unchanged frame would prove nothing.
    QTRY_COMPARE(panel->pos(), QPoint(0, 0));
    QCOMPARE(c.frame(), placed);
    c.showResult(longText(6), std::nullopt);
    // The resize starts from the place the controller remembers, not from (0, 0), and so brings
    // the window back.
    QCOMPARE(c.frame().x(), placed.x());
    QCOMPARE(c.frame().y() + c.frame().height(), placed.y() + placed.height());
    QTRY_COMPARE(panel->geometry(), inQt(c.frame()));

    // Dragged by the user: that is its place now, also for the next resize.
    const QPoint onCard = panel->view()->cardRect().center().toPoint();
    // The press on the card makes the move that follows the user's. panel->move then stands for
    // what happens to the window during a real drag.
    QTest::mousePress(panel->view(), Qt::LeftButton, {}, onCard);
    QTest::mouseRelease(panel->view(), Qt::LeftButton, {}, onCard);
    panel->move(100, 120);
    // Compared in Qt's coordinates, in which the move was given.
    QTRY_COMPARE(inQt(c.frame()).topLeft(), QPoint(100, 120));
    c.showResult(QStringLiteral("Short"), std::nullopt);
    // The shorter text changes the height, yet the upper left corner stays where the user put it.
    QTRY_COMPARE(panel->pos(), QPoint(100, 120));

    // Shown again: placed beside the new anchor, not where it was dragged.
    c.show(translateMode(), {}, QRectF(200, 700, 100, 20));
    QCOMPARE(c.frame().x(), placed.x());
    panel->move(0, 0);
    QTRY_COMPARE(panel->pos(), QPoint(0, 0));
    // show has also forgotten the press, so a move without a new one is ignored again.
    QCOMPARE(c.frame().x(), placed.x());
}

// Two interface languages by three modes. Each mode has a fixed target language, and its name is
// shown in the language of the interface. A translate card replaces by default and so has a
// separate copy icon; the read modes copy by default, so they have no icon but offer the original
// as well.
void TestReviewPanel::texts_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("defaultAction");
    QTest::addColumn<QString>("copyOriginal"); // empty: not offered
    QTest::addColumn<QString>("copyToolTip");  // empty: no copy icon button

    QTest::newRow("en translate") << "en" << "translate" << "Translate to" << "English" << "Replace" << ""
                                  << "Copy the result (Ctrl+C)";
    QTest::newRow("zh translate") << "zh" << "translate" << "AI 翻译为" << "英语" << "替换" << "" << "复制结果（Ctrl+C）";
    QTest::newRow("en read") << "en" << "read" << "Translate to" << "Simplified Chinese" << "Copy Translation" << "Copy Original" << "";
    QTest::newRow("zh read") << "zh" << "read" << "翻译为" << "简体中文" << "复制译文" << "复制原文" << "";
    QTest::newRow("en screenshot") << "en" << "screenshot" << "Screenshot to" << "Japanese" << "Copy Translation" << "Copy Original" << "";
    QTest::newRow("zh screenshot") << "zh" << "screenshot" << "截图翻译为" << "日语" << "复制译文" << "复制原文" << "";
}

void TestReviewPanel::texts()
{
    QFETCH(QString, lang);
    QFETCH(QString, mode);
    QFETCH(QString, title);
    QFETCH(QString, language);
    QFETCH(QString, defaultAction);
    QFETCH(QString, copyOriginal);
    QFETCH(QString, copyToolTip);
    // Set before the controller is built, so that the card has its texts in this language from the
    // start.
    setLanguage(lang);
    const bool zh = lang == QLatin1String("zh");

    ReviewPanelController &c = make();
    c.show(modeNamed(mode), {}, std::nullopt);
    QCOMPARE(child<QLabel>("title")->text(), title);
    QCOMPARE(child<QAbstractButton>("languageMenu")->text(), language);
    QVERIFY(!child<QAbstractButton>("languageMenu")->isEnabled()); // not while loading
    QCOMPARE(child<QAbstractButton>("closeButton")->toolTip(), zh ? QStringLiteral("关闭（esc）") : QStringLiteral("Close (esc)"));
    QCOMPARE(child<QWidget>("shimmer")->accessibleName(), zh ? QStringLiteral("处理中…") : QStringLiteral("Working…"));
    QCOMPARE(c.model().settingsTitle(), zh ? QStringLiteral("打开设置") : QStringLiteral("Open Settings"));

    c.showResult(QStringLiteral("result"), QStringLiteral("source"));
    QVERIFY(child<QAbstractButton>("languageMenu")->isEnabled());
    QCOMPARE(child<QLabel>("originalCaption")->text(), zh ? QStringLiteral("原文") : QStringLiteral("Original"));
    QCOMPARE(child<CardWidgets::ScrollText>("originalText")->toPlainText(), QStringLiteral("source"));
    QCOMPARE(child<QAbstractButton>("defaultButton")->text(), defaultAction);
    QCOMPARE(child<QAbstractButton>("retryButton")->toolTip(), zh ? QStringLiteral("重新生成") : QStringLiteral("Regenerate"));
    auto *copyOriginalButton = child<QAbstractButton>("copyOriginalButton");
    // A button that is not there reads as an empty string, which is what the row holds when none
    // is offered.
    QCOMPARE(copyOriginalButton ? copyOriginalButton->text() : QString(), copyOriginal);
    auto *copyButton = child<QAbstractButton>("copyButton");
    QCOMPARE(copyButton ? copyButton->toolTip() : QString(), copyToolTip);

    // Without an original there is no section and nothing to copy from it.
    c.showResult(QStringLiteral("result"), std::nullopt);
    // Checked right after the call: the old widgets must have left the panel by then, or they
    // would still be found by name.
    QVERIFY(!child<QLabel>("originalCaption"));
    QVERIFY(!child<QAbstractButton>("copyOriginalButton"));

    // Passes the model's default title on, so the button below must show it in the interface
    // language.
    c.showError(QStringLiteral("message"), true, true, c.model().settingsTitle());
    QCOMPARE(child<QAbstractButton>("tryAgainButton")->text(), zh ? QStringLiteral("重试") : QStringLiteral("Try Again"));
    QCOMPARE(child<QAbstractButton>("settingsButton")->text(), zh ? QStringLiteral("打开设置") : QStringLiteral("Open Settings"));
    QCOMPARE(child<QLabel>("errorMessage")->text(), QStringLiteral("message"));
}

// The menu lists the languages with their names in the interface language and ticks the current
// one. Choosing one calls changeLanguage, which starts a new load here and so rebuilds the menu
// that the choice came from.
void TestReviewPanel::languageMenu()
{
    setLanguage(QStringLiteral("zh"));
    ReviewPanelController &c = make();
    std::optional<TranslateLanguage> chosen;
    ReviewPanelController::Actions actions;
    // As the run does: a new request in the chosen language, which rebuilds the menu.
    actions.changeLanguage = [&](const TranslateLanguage &l) {
        chosen = l;
        c.showLoading(readMode().withLanguage(l));
    };
    c.show(readMode(), actions, std::nullopt);
    // The menu is disabled while loading, so a result has to come first.
    c.showResult(QStringLiteral("text"), std::nullopt);
    auto *menu = child<QMenu>("languageMenuItems");
    QList<QAction *> items = menu->actions();
    QCOMPARE(items.size(), Languages::all().size());
    QCOMPARE(items.first()->text(), QStringLiteral("EN · 英语"));
    QCOMPARE(items.at(1)->text(), QStringLiteral("ZH · 简体中文"));
    QVERIFY(items.at(1)->isChecked());
    QVERIFY(!items.first()->isChecked());
    items.at(1)->trigger(); // the current language too
    // Triggering a ticked item would normally untick it; the current language must keep its tick.
    QVERIFY(items.at(1)->isChecked());
    QTRY_COMPARE(chosen->code, QStringLiteral("ZH"));

    c.showResult(QStringLiteral("text"), std::nullopt);
    // The reload has rebuilt the items. The menu object is the same, but the actions fetched
    // earlier must not be used any more.
    items = menu->actions();
    // The item at index 8 is German, as the code checked below shows.
    items.at(8)->trigger();
    QTRY_COMPARE(chosen->code, QStringLiteral("DE"));
    QCOMPARE(c.model().mode().language().code, QStringLiteral("DE"));
    QVERIFY(menu->actions().at(8)->isChecked());
    QCOMPARE(child<QAbstractButton>("languageMenu")->text(), QStringLiteral("德语"));
}

// Return and the keypad's Enter run the default action: copying on a read card, replacing on a
// translate card. A copy closes the card; a replace just calls the action with the text and leaves
// the card open. "before" in the clipboard column means that nothing was copied.
void TestReviewPanel::defaultActionAndCopy_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("closes");
    QTest::newRow("read Return copies") << "read" << int(Qt::Key_Return) << 0 << "" << "Guten Tag" << true;
    QTest::newRow("translate Return replaces") << "translate" << int(Qt::Key_Return) << 0 << "Guten Tag" << "before" << false;
    QTest::newRow("translate Enter replaces") << "translate" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "Guten Tag" << "before" << false;
    QTest::newRow("translate Ctrl+C copies") << "translate" << int(Qt::Key_C) << int(Qt::ControlModifier) << "" << "Guten Tag" << true;
    QTest::newRow("Escape closes") << "read" << int(Qt::Key_Escape) << 0 << "" << "before" << true;
}

void TestReviewPanel::defaultActionAndCopy()
{
    QFETCH(QString, mode);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, replaced);
    QFETCH(QString, clipboard);
    QFETCH(bool, closes);
    platform::fake::FakePasteboard pasteboard;
    // A known text, so that a row that must not copy can show the clipboard untouched.
    pasteboard.setText(QStringLiteral("before"));
    ReviewPanelController &c = make();
    c.setPasteboard(&pasteboard);
    QString got;
    ReviewPanelController::Actions actions;
    actions.replace = [&](const QString &t) { got = t; };
    c.show(modeNamed(mode), actions, std::nullopt);
    c.showResult(QStringLiteral("Guten Tag"), std::nullopt);
    // The window has to be active before it can have the keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(c.panel()));
    // Sent where a real key would go: to the widget with the focus, or to the panel when none has
    // it.
    QTest::keyClick(c.panel()->focusWidget() ? c.panel()->focusWidget() : c.panel(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(got, replaced);
    QCOMPARE(pasteboard.string(QString(platform::PasteboardType::PlainText)), std::optional<QString>(clipboard));
    QCOMPARE(!c.isVisible(), closes);
}

// Each flag stands for one button, and the rows combine them so that a button is seen both with
// and without its neighbours.
void TestReviewPanel::errorViewButtons_data()
{
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<bool>("offerSettings");
    QTest::addColumn<bool>("offerCopy"); // a translation that could not be put in place
    QTest::newRow("neither") << false << false << false;
    QTest::newRow("retry") << true << false << false;
    QTest::newRow("settings") << false << true << false;
    QTest::newRow("both") << true << true << false;
    QTest::newRow("copy") << false << false << true;
}

void TestReviewPanel::errorViewButtons()
{
    QFETCH(bool, canRetry);
    QFETCH(bool, offerSettings);
    QFETCH(bool, offerCopy);
    ReviewPanelController &c = make();
    platform::fake::FakePasteboard pasteboard;
    c.setPasteboard(&pasteboard);
    int retries = 0, settings = 0;
    ReviewPanelController::Actions actions;
    // As the run does: the button's own card body is replaced while it is being clicked.
    actions.retry = [&] {
        ++retries;
        c.showLoading(readMode());
    };
    actions.openSettings = [&] {
        ++settings;
        // Closes with a fade, so the window and its widgets are still there when the click handler
        // returns.
        c.close(true);
    };
    c.show(readMode(), actions, std::nullopt);
    // White space at both ends, so that trimming on the way to the clipboard would show.
    const QString translation = QStringLiteral(" Bonjour \n");
    // A pressed button takes the error off the screen, so this puts it back for the next one.
    const auto showError = [&] {
        c.showError(QStringLiteral("failed"), offerSettings, canRetry, QStringLiteral("Grant Access…"), offerCopy ? translation : QString(),
                    offerCopy);
    };
    showError();
    QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
    auto *retry = child<QAbstractButton>("tryAgainButton");
    // The button exists exactly when its flag is set; a button that is not offered is missing, not
    // disabled.
    QCOMPARE(bool(retry), canRetry);
    QCOMPARE(bool(child<QAbstractButton>("settingsButton")), offerSettings);
    QCOMPARE(bool(child<QAbstractButton>("copyButton")), offerCopy);
    if (retry) {
        QTest::mouseClick(retry, Qt::LeftButton);
        // The callback has already run within the click and replaced the error.
        QVERIFY(c.model().state().isLoading());
        showError();
    }
    // Looked up only now, because the error view has been rebuilt since the retry.
    if (auto *open = child<QAbstractButton>("settingsButton")) {
        QCOMPARE(open->text(), QStringLiteral("Grant Access…"));
        QTest::mouseClick(open, Qt::LeftButton);
        QVERIFY(!c.isVisible());
        // The settings button closed the card, and the checks below need an error on the screen
        // again.
        c.show(readMode(), actions, std::nullopt);
        showError();
    }
    // Widgets that are replaced during their own click can only be deleted later. Running those
    // deletions here brings out a use of a deleted widget within this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(retries, canRetry ? 1 : 0);
    QCOMPARE(settings, offerSettings ? 1 : 0);
    // Return does nothing on an error.
    c.panel()->view()->runDefaultAction();
    // An error has no default action, so the card is neither closed nor changed by it.
    QVERIFY(c.isVisible());
    // Copy puts the translation, white space and all, on the clipboard and closes the card.
    if (auto *copy = child<QAbstractButton>("copyButton")) {
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(pasteboard.string(QString(platform::PasteboardType::PlainText)), std::optional<QString>(translation));
        QVERIFY(!c.isVisible());
    }
}

void TestReviewPanel::opaqueWithoutCompositor()
{
    // Stands for a desktop without a compositor, where the margin around the card could not be
    // see-through.
    platform::FixedCompositing compositing(false);
    ReviewPanelController &c = make(&compositing);
    c.show(readMode(), {}, std::nullopt);
    c.showResult(QStringLiteral("text"), std::nullopt);
    QVERIFY(!c.panel()->view()->isTranslucent());
    // The window is cut to the card: the margin's corners are outside the mask.
    const QRegion mask = c.panel()->mask();
    // An empty mask means a window that is not cut at all, so this has to be ruled out as well.
    QVERIFY(!mask.isEmpty());
    // Well inside the 40-point margin.
    QVERIFY(!mask.contains(QPoint(5, 5)));
    QVERIFY(!mask.contains(QPoint(41, 41))); // the rounded corner
    // In the middle of the 540-point width and 20 points under the card's upper edge.
    QVERIFY(mask.contains(QPoint(270, 60)));
    compositing.setActive(true);
    // The change of compositing is taken up by the next show.
    c.show(readMode(), {}, std::nullopt);
    QVERIFY(c.panel()->view()->isTranslucent());
    // Empty again: with a compositor the margin is transparent and the window needs no cutting.
    QVERIFY(c.panel()->mask().isEmpty());
}

// The controller notes at each show which application is in front, unless it is this process
// itself.
void TestReviewPanel::remembersPreviousApplication()
{
    FixedWorkspace workspace;
    workspace.front = platform::RunningApplication{4711, QStringLiteral("org.xfce.mousepad"), 0x1200007};
    // Built here because make passes no workspace.
    m_controller = std::make_unique<ReviewPanelController>(*m_screens, m_monitor.get(), &workspace);
    m_controller->show(readMode(), {}, std::nullopt);
    QCOMPARE(m_controller->previousApplication()->pid, 4711);
    // While the card itself is frontmost, the earlier application stays remembered.
    workspace.front = platform::RunningApplication{QCoreApplication::applicationPid(), QStringLiteral("tavrin"), 1};
    // Without the exception for its own process, a second run from the open card would overwrite
    // the application remembered first.
    m_controller->show(readMode(), {}, std::nullopt);
    QCOMPARE(m_controller->previousApplication()->pid, 4711);
}

// The tests open real widgets, so they run under a full QApplication.
QTEST_MAIN(TestReviewPanel)
#include "tst_reviewpanel.moc"
