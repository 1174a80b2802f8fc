/*
 * Shows a small bar beside text selected in another application and fades it out again. Mouse
 * releases reach evaluateMouse() after a delay and tie the bar to one process through
 * m_mouseAnchorPID. Selection keys and accessibility events instead stamp m_lastSelectionKey and
 * wake the poll, where look() waits for the selection to hold still before it calls place(). While
 * the anchor is set, the poll watches only for conditions that rule the bar out or for another
 * application coming to the front. Both routes share one model, one panel and one opacity
 * animation, and m_hiding tells a fade still wanted from one overtaken by place(). start() creates
 * the timers; before it, setPolling() merely records the wish.
 */
#include "carettoolbar.h"

#include "carettoolbarpanel.h"

#include "core/caretlog.h"
#include "core/strings.h"
#include "platform/accessibility.h"
#include "platform/screens.h"
#include "platform/sessionwatch.h"
#include "settings/preferences.h"
#include "settings/shortcut.h"
#include "text/focusedfield.h"
#include "text/textbridge.h"

#include <buildconfig.h>

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QLineF>
#include <QMenu>
#include <QVariantAnimation>

#include <cmath>

using platform::ax::EnhancedUserInterface;
using platform::ax::ManualAccessibility;
using std::chrono::milliseconds;
using State = FocusedField::SelectionState;

namespace {

QString stateName(State state)
{
    switch (state) {
    case State::notEditable: return QStringLiteral("notEditable");
    case State::empty: return QStringLiteral("empty");
    case State::selected: return QStringLiteral("selected");
    case State::unknown: return QStringLiteral("unknown");
    case State::elsewhere: return QStringLiteral("elsewhere");
    case State::reading: return QStringLiteral("reading");
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so a
    // compiler can warn when State gains a member.
    return QStringLiteral("?");
}

QString translateTargetCode()
{
    return Preferences::translateTarget().code;
}

/// Truncated toward zero, as an integer conversion does; non-finite values as 0.
qint64 truncated(qreal value)
{
    // 9.0e18 lies just under the qint64 limit of about 9.22e18, so the conversion cannot overflow,
    // which would be undefined. -3.7 gives -3, and 1e19 gives 0.
    return std::isfinite(value) && std::abs(value) < 9.0e18 ? qint64(value) : 0;
}

} // namespace

void LanguageMenuTarget::choose(const QVariant &representedObject)
{
    // A value of another type is dropped rather than converted. onChoose has to be set by then;
    // chooseLanguage() does so before the menu opens.
    if (representedObject.typeId() == QMetaType::QString)
        onChoose(representedObject.toString());
}

const QSet<QString> &CaretToolbar::chromiumBrowsers()
{
    // enhanceIfNeeded() looks for the exact identifier, case included, which is why some names
    // stand here in two spellings.
    static const QSet<QString> browsers = {
        // macOS bundle identifiers
        QStringLiteral("com.google.Chrome"), QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.brave.Browser"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("com.vivaldi.Vivaldi"),
        // the same browsers on Linux: desktop ids and window classes
        QStringLiteral("google-chrome"), QStringLiteral("Google-chrome"), QStringLiteral("chromium"),
        QStringLiteral("Chromium"), QStringLiteral("microsoft-edge"), QStringLiteral("Microsoft-edge"),
        QStringLiteral("brave-browser"), QStringLiteral("Brave-browser"), QStringLiteral("opera"),
        QStringLiteral("Opera"), QStringLiteral("vivaldi-stable"), QStringLiteral("Vivaldi-stable"),
    };
    return browsers;
}

const QSet<quint16> &CaretToolbar::extendKeys()
{
    // left, right, up, down, Home, End, Page Up, Page Down
    static const QSet<quint16> keys = {123, 124, 126, 125, 115, 119, 116, 121};
    return keys;
}

bool CaretToolbar::isSelectionKey(quint16 keyCode, platform::Modifiers modifiers)
{
    using platform::Modifier;
    // Modifiers outside these four are masked off, so they cannot spoil the exact comparison with
    // Command below.
    const platform::Modifiers m = modifiers & (Modifier::Shift | Modifier::Control | Modifier::Option | Modifier::Command);
    if (keyCode == 0 && m == Modifier::Command)
        return true;
    // Shift may come with other modifiers here: Shift+Option with key 124 counts, while 124
    // without Shift only moves the caret and does not.
    return m.testFlag(Modifier::Shift) && extendKeys().contains(keyCode);
}

CaretToolbar::CaretToolbar(platform::Accessibility &accessibility, platform::Screens &screens,
                           platform::SessionWatch &session, platform::GlobalEventMonitor *events,
                           platform::Compositing *compositing, TextBridge *bridge, QObject *parent)
    : QObject(parent), m_accessibility(accessibility), m_screens(screens), m_session(session), m_events(events),
      m_compositing(compositing), m_bridge(bridge), m_ownPID(QCoreApplication::applicationPid()),
      m_ownIdentifier(QString::fromLatin1(BuildConfig::appId)), m_now([] { return std::chrono::steady_clock::now(); }),
      m_delay([this](milliseconds delay, std::function<void()> action) {
          // With the toolbar as context object, Qt drops the action if the toolbar is destroyed
          // before the delay is over.
          QTimer::singleShot(delay, Qt::PreciseTimer, this, std::move(action));
      })
{
    // Set in the body, where m_now is ready whatever order the members are declared in.
    m_unchangedSince = m_now();
}

CaretToolbar::~CaretToolbar()
{
    // The handles go back to the monitor here, so the monitor has to outlive the toolbar.
    if (m_events)
        for (auto handle : std::as_const(m_monitors))
            m_events->remove(handle);
    if (m_accessibilityEvents && m_accessibilityHandle)
        m_accessibilityEvents->remove(*m_accessibilityHandle);
    // The panel holds a pointer to m_model, so it has to go while the members still exist. Neither
    // it nor the menu is given a parent here that would delete it.
    delete m_panel;
    delete m_menu;
}

void CaretToolbar::setRun(std::function<void(const RewriteMode &)> run)
{
    // The target language is read when the button is pressed, so a changed preference takes effect
    // without another setRun().
    onTranslate = [run] { run(RewriteMode::translate(Preferences::translateTarget())); };
    onRead = [run] { run(RewriteMode::read(Preferences::screenshotTarget(), false)); };
}

void CaretToolbar::setOwnApplication(qint64 pid, const QString &identifier)
{
    m_ownPID = pid;
    m_ownIdentifier = identifier;
}

void CaretToolbar::setClockForTesting(Now now, Delay delay)
{
    m_now = std::move(now);
    m_delay = std::move(delay);
    // Stamped again from the new clock, as a difference between times of two clocks would mean
    // nothing.
    m_unchangedSince = m_now();
    // From here on setPolling() neither starts nor stops the timer, and the caller drives tick()
    // itself. Call this before start(): a timer already running would keep running.
    m_manualTicks = true;
}

void CaretToolbar::start()
{
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(pollInterval);
    connect(m_timer, &QTimer::timeout, this, &CaretToolbar::tick);
    // Must precede setPolling(), which leaves the timer alone until this is set.
    m_started = true;
    setPolling(true);
    delete m_settleTimer;
    m_settleTimer = new QTimer(this);
    m_settleTimer->setTimerType(Qt::PreciseTimer);
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(selectionKeySettle);
    // Each selection key restarts this single shot, so a quick run of keys leads to one look,
    // selectionKeySettle after the last of them.
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        tick();
        // tick() may just have put the poll to rest; starting the timer regardless would wake it
        // again.
        if (m_polling)
            m_timer->start(); // the next look a full tick after this one
    });

    // A second start() replaces the timers but must not install the handlers twice, or each event
    // would be handled twice.
    if (m_events && m_monitors.isEmpty()) {
        using Type = platform::GlobalEvent::Type;
        QPointer<CaretToolbar> self(this);
        const auto install = [&](Type type, platform::GlobalEventMonitor::Handler handler) {
            // A type the monitor refuses is skipped, and the others still work.
            if (auto handle = m_events->add(type, std::move(handler)))
                m_monitors.append(*handle);
        };
        install(Type::LeftMouseDown, [self](const platform::GlobalEvent &e) {
            if (self)
                self->mouseDown(e.location);
        });
        install(Type::LeftMouseUp, [self](const platform::GlobalEvent &e) {
            if (self)
                self->mouseUp(e.location, e.clickCount);
        });
        install(Type::KeyDown, [self](const platform::GlobalEvent &e) {
            if (self)
                self->keyDown(e.keyCode, e.modifiers);
        });
    }
    // Accessibility events are the fallback when the global monitor cannot follow selections. The
    // handle kept here also tells look() that a selection's place on the screen may be unknown.
    if (!canFollowSelections(m_events, nullptr) && m_accessibilityEvents && !m_accessibilityHandle) {
        QPointer<CaretToolbar> self(this);
        m_accessibilityHandle = m_accessibilityEvents->add([self](const platform::AccessibilityEvent &e) {
            if (self)
                self->accessibilityEvent(e);
        });
    }
    QPointer<CaretToolbar> self(this);
    m_session.setTerminationHandler([self](qint64 pid) {
        if (self)
            self->applicationTerminated(pid);
    });
}

void CaretToolbar::applicationTerminated(qint64 pid)
{
    // The system may give the process id to a new process. Left in these sets, it would make that
    // process look switched on already.
    m_accessibilityEnabledPIDs.remove(pid);
    m_enhancedPIDs.remove(pid);
    if (m_bridge)
        m_bridge->forgetApplication(pid);
}

bool CaretToolbar::isOwn(const platform::RunningApplication &application) const
{
    // Either match is enough, so another process of the same application, with its own id, is left
    // alone too.
    return application.pid == m_ownPID || application.identifier == m_ownIdentifier;
}

bool CaretToolbar::recentSelectionKey() const
{
    // False before the first selection key. Accessibility events set the same stamp, so they count
    // as keys here.
    return m_lastSelectionKey && m_now() - *m_lastSelectionKey < selectionKeyWindow;
}

CaretToolbarPanel *CaretToolbar::panel() const
{
    return m_panel;
}

bool CaretToolbar::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

void CaretToolbar::mouseDown(QPointF location)
{
    // Kept for mouseUp(), which measures the drag from it.
    m_mouseDownPoint = location;
    if (m_mouseAnchorPID) {
        m_mouseAnchorPID.reset();
        hide();
    }
}

void CaretToolbar::keyDown(quint16 keyCode, platform::Modifiers modifiers)
{
    // Only whether it was a selection key is kept, never which key it was.
    if (isSelectionKey(keyCode, modifiers)) {
        m_lastSelectionKey = m_now();
        setPolling(true);
        // m_settleTimer is created by start(), so m_started has to be tested before it is used.
        if (m_started && !m_manualTicks)
            m_settleTimer->start();
    }
    // A key of any kind dismisses a bar placed by the mouse. If it was a selection key, the poll
    // can place the bar anew once the changed selection holds.
    if (m_mouseAnchorPID) {
        m_mouseAnchorPID.reset();
        hide();
    }
}

bool CaretToolbar::canFollowSelections(const platform::GlobalEventMonitor *events,
                                       const platform::AccessibilityEvents *accessibilityEvents)
{
    // A null source counts as unavailable, which lets start() ask about the global monitor alone.
    return (events && events->isAvailable()) || (accessibilityEvents && accessibilityEvents->isAvailable());
}

void CaretToolbar::accessibilityEvent(const platform::AccessibilityEvent &event)
{
    // Events from this process must not count, or focus moving within it would dismiss the bar.
    if (event.pid == m_ownPID)
        return;
    if (event.type == platform::AccessibilityEvent::Type::FocusChanged) {
        // Whatever the bar stood beside has lost the focus.
        if (isVisible())
            reset();
        return;
    }
    // A password field's selection wakes nothing; a bar beside something else goes.
    if (event.secure) {
        // Otherwise look() could go on relying on the place an earlier event vouched for.
        m_eventPlaceKnown = false;
        if (isVisible())
            reset();
        return;
    }
    // look() accepts the place only while this same process is in front.
    m_eventPid = event.pid;
    m_eventPlaceKnown = event.screenPositionKnown;
    // As a selection key: the poll looks soon and shows the bar once the selection holds.
    m_lastSelectionKey = m_now();
    setPolling(true);
    if (m_started && !m_manualTicks && m_settleTimer)
        m_settleTimer->start();
}

void CaretToolbar::mouseUp(QPointF location, int clickCount)
{
    const QPointF up = location;
    // Taken out as it is read, so one press serves one release. Without a press there is no drag
    // to measure, and only a multiple click goes further.
    const std::optional<QPointF> down = std::exchange(m_mouseDownPoint, std::nullopt);
    bool preferAbove = false;
    if (down && QLineF(*down, up).length() >= dragDistance) {
        // Screen y grows upwards, so a larger y at the release means the drag went up. From y 300
        // to 340 the bar prefers the upper side if dragDistance is below 40.
        preferAbove = up.y() > down->y() + dragDistance;
    } else if (clickCount < 2) {
        // A single click without a drag selects nothing, so no query is made.
        return;
    }
    QPointer<CaretToolbar> self(this);
    // The selection is read only after the delay, giving the application time to handle the
    // release itself.
    m_delay(mouseUpDelay, [self, up, down, preferAbove] {
        if (self)
            self->evaluateMouse(up, down, preferAbove);
    });
}

void CaretToolbar::evaluateMouse(QPointF up, std::optional<QPointF> down, bool preferAbove)
{
    const bool caret = Preferences::caretToolbar();
    const bool reading = Preferences::readingToolbar();
    // Checked now and not at the release, since settings, permission and the front application may
    // change during the delay.
    if ((!caret && !reading) || !m_session.isAccessibilityTrusted() || isSuspended())
        return;
    const std::optional<platform::RunningApplication> front = m_session.frontmostApplication();
    if (!front || isOwn(*front))
        return;
    enableAccessibility(*front);
    QList<QPointF> points{up};
    if (down)
        points.append(*down);
    const State state = FocusedField::selectionState(m_accessibility, m_screens, *front, points, reading);
    CaretLog::note(QStringLiteral("mouse selection: ") + stateName(state));
    // An unknown state still shows the translate bar, as the gesture itself suggests a selection.
    // Empty, notEditable and elsewhere show none.
    if (!(state == State::reading || (caret && (state == State::selected || state == State::unknown))))
        return;
    // Set before place(), so that the poll leaves this bar alone instead of judging it by the
    // focused field.
    m_mouseAnchorPID = front->pid;
    const bool isReading = state == State::reading;
    // The model is filled before place(), which sizes the panel from its content.
    m_model.setReading(isReading);
    m_model.setLanguage(isReading ? Preferences::screenshotTarget().code : translateTargetCode());
    // A box one unit wide and eight high around the release: y 500 gives 496 to 504.
    QRectF at(up.x(), up.y() - 4, 1, 8);
    // Text being read stays in view: the bar goes below the selection's last line (above
    // its first), not over the line under the pointer.
    if (isReading) {
        // The lines count only if they reach within 4 units of the pointer's height; others lie
        // elsewhere. Lines from 480 to 560 with the pointer at 500 widen the box to 480 to 560, so
        // the bar clears the whole selection.
        if (const std::optional<QRectF> lines = FocusedField::readingSelectionLines(m_accessibility, m_screens, *front);
            lines && lines->top() <= up.y() + 4 && lines->bottom() >= up.y() - 4)
            at = QRectF(up.x(), std::min(lines->top(), at.top()), 1, std::max(lines->bottom(), at.bottom()) - std::min(lines->top(), at.top()));
    }
    place(at, preferAbove);
}

void CaretToolbar::reset()
{
    // Without its signature the same selection counts as new and has to hold for stableFor again.
    // hide() alone keeps the signature.
    m_lastSignature.clear();
    m_mouseAnchorPID.reset();
    hide();
}

void CaretToolbar::setPolling(bool on)
{
    m_polling = on;
    if (!m_started || m_manualTicks || !m_timer)
        return;
    // A running timer is not started again: that would restart its interval, and frequent calls
    // could put off the tick indefinitely.
    if (!on)
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

void CaretToolbar::tick()
{
    // Comes before the test below because it may place or dismiss the bar. A bar still fading
    // counts as visible, so the poll outlasts the fade.
    look();
    // Hidden with nothing selected lately, a tick would only find that again: the poll
    // rests, so an idle session wakes nobody, until a selection key or a shown bar.
    if (!isVisible() && !recentSelectionKey() && !m_mouseAnchorPID)
        setPolling(false);
}

void CaretToolbar::look()
{
    const bool caret = Preferences::caretToolbar();
    const bool reading = Preferences::readingToolbar();
    const std::optional<platform::RunningApplication> front =
        (caret || reading) ? m_session.frontmostApplication() : std::nullopt;
    if ((!caret && !reading) || !m_session.isAccessibilityTrusted() || isSuspended() || !front || isOwn(*front)) {
        reset();
        return;
    }
    // The anchored bar is neither moved nor checked against its selection; only a change of front
    // process ends it here.
    if (m_mouseAnchorPID) {
        if (*m_mouseAnchorPID != front->pid) {
            m_mouseAnchorPID.reset();
            hide();
        }
        return;
    }
    // The idle path ends here: no accessibility query without a fresh selection key.
    if (!isVisible() && !recentSelectionKey())
        return;
    enableAccessibility(*front);
    // Selections in text that is only read get their bar from the mouse route alone; with the
    // caret toolbar off, this path ends in reset().
    if (caret) {
        const std::optional<FocusedField> field = FocusedField::current(m_accessibility, m_screens, *front);
        if (field && field->hasSelection) {
            // Whole units absorb small jitter: a caret at 412.3 and then 412.8 gives the same key,
            // while 413.1 counts as a change.
            const QString key = QString::number(front->pid) + QLatin1Char('|') + field->signature + QLatin1Char('|')
                + QString::number(truncated(field->caretRect.x())) + QLatin1Char(',')
                + QString::number(truncated(field->caretRect.y()));
            // Any change hides the bar and restarts the wait, so it does not chase a selection
            // still being extended.
            if (key != m_lastSignature) {
                m_lastSignature = key;
                m_unchangedSince = m_now();
                hide();
                return;
            }
            // For a new selection selectionKeyWindow has to outlast the first look plus stableFor,
            // or the key would lapse before the bar could appear.
            if (m_now() - m_unchangedSince < stableFor)
                return;
            // A bar that is fading out goes on, since place() can bring it back.
            if (isVisible() && !m_hiding)
                return;
            if (recentSelectionKey()) {
                if (m_accessibilityHandle && (!m_eventPlaceKnown || m_eventPid != front->pid)) {
                    // Positions within the toolkit's window only (or none said for this
                    // application): any place would be a guess.
                    if (std::exchange(m_unknownPlaceNoted, m_lastSignature) != m_lastSignature)
                        CaretLog::note(QStringLiteral("selection's place on the screen unknown: no toolbar"));
                    return;
                }
                m_model.setReading(false);
                m_model.setLanguage(translateTargetCode());
                place(field->caretRect, false);
            }
            return;
        }
        // Reached when no focused field or no selection was found, which may mean that a browser
        // has not exposed its content yet.
        enhanceIfNeeded(*front);
    }
    reset();
}

QRectF CaretToolbar::placement(const QRectF &rect, bool preferAbove, QSizeF size,
                               const QList<platform::ScreenInfo> &screens, QPointF mouse)
{
    const qreal w = size.width();
    const qreal h = size.height();
    QRectF visible;
    const platform::ScreenInfo *chosen = nullptr;
    for (const platform::ScreenInfo &s : screens) {
        // The first screen touching the selection wins, then the one under the mouse, then the
        // first in the list. A rectangle of zero width or height intersects nothing in Qt and so
        // falls through to the mouse.
        if (s.frame.intersects(rect)) {
            chosen = &s;
            break;
        }
    }
    if (!chosen)
        for (const platform::ScreenInfo &s : screens)
            if (s.frame.contains(mouse)) {
                chosen = &s;
                break;
            }
    if (!chosen && !screens.isEmpty())
        chosen = &screens.constFirst();
    if (chosen)
        visible = chosen->visibleFrame;

    // Screen space grows upwards: top() is the lowest y, bottom() the highest.
    const qreal below = rect.top() - gap - h;
    // For a selection from y 500 to 520, a bar 30 high and a gap of 6, below starts at 464 and
    // above at 526.
    const qreal above = rect.bottom() + gap;
    qreal x = rect.right() + gap;
    qreal y;
    // The preferred side is given up only when the bar would leave the visible area there. The
    // other side is not tested; the clamp below pulls the bar back in, possibly over the
    // selection.
    if (preferAbove)
        y = above + h > visible.bottom() ? below : above;
    else
        y = below < visible.top() ? above : below;
    // With a visible area from 0 to 1000, a width of 200 and a margin of 8, an x of 900 becomes
    // 792. The right limit is applied last, so it wins when the bar is too wide for both.
    x = std::min(std::max(x, visible.left() + margin), visible.right() - w - margin);
    y = std::min(std::max(y, visible.top() + margin), visible.bottom() - h - margin);
    return QRectF(x, y, w, h);
}

void CaretToolbar::ensurePanel()
{
    if (m_panel)
        return;
    // Built at the first placing and then kept; later changes reach it through the shared model.
    m_panel = new CaretToolbarPanel(&m_model, m_screens, m_compositing);
    QPointer<CaretToolbar> self(this);
    m_model.onTranslate = [self] {
        if (!self)
            return;
        // The fade starts before the action runs. onRead and onTranslate come from setRun(), which
        // must have been called by then.
        self->hide();
        if (self->m_model.reading())
            self->onRead();
        else
            self->onTranslate();
    };
    m_model.onChooseLanguage = [self] {
        if (self)
            self->chooseLanguage();
    };
}

void CaretToolbar::animateAlpha(qreal to, milliseconds duration, std::function<void()> done)
{
    // A stopped animation does not emit finished, so the interrupted fade's done is not run.
    if (m_alphaAnimation)
        m_alphaAnimation->stop();
    auto *animation = new QVariantAnimation(this);
    // Starting from the present opacity avoids a jump: a fade-out caught at 0.4 turns round and
    // climbs from 0.4.
    animation->setStartValue(m_panel->windowOpacity());
    animation->setEndValue(to);
    animation->setDuration(int(duration.count()));
    QPointer<CaretToolbarPanel> panel = m_panel;
    connect(animation, &QVariantAnimation::valueChanged, this, [panel](const QVariant &v) {
        if (panel)
            panel->setWindowOpacity(v.toReal());
    });
    connect(animation, &QVariantAnimation::finished, this, [done = std::move(done)] {
        if (done)
            done();
    });
    m_alphaAnimation = animation;
    // The animation deletes itself once it stops, so nothing else may delete it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CaretToolbar::place(const QRectF &rect, bool preferAbove)
{
    ensurePanel();
    if (!m_panel)
        return;
    // Also needed for a bar placed by the mouse: the poll has to notice when another application
    // comes to the front.
    setPolling(true);
    // Set before the panel is measured, since the hint is part of what the panel is given to show.
    m_model.setTranslateHint(Preferences::shortcut(ShortcutAction::Translate).text());
    m_panel->adjustSize();
    const QSize size = m_panel->fittingSize();
    const QRectF frame = placement(rect, preferAbove, QSizeF(size), m_screens.screens(), m_screens.mouseLocation());
    // Cancels a fade-out under way: its token no longer matches, so it cannot order the panel out
    // after this.
    m_hiding.reset();
    const bool wasVisible = m_panel->isVisible();
    m_panel->setFrame(frame);
    m_panel->update();
    // Only a newly shown panel starts transparent; one already on the screen carries on from its
    // present opacity.
    if (!wasVisible)
        m_panel->setWindowOpacity(0);
    m_panel->orderFront();
    QPointer<CaretToolbarPanel> panel = m_panel;
    QTimer::singleShot(0, this, [panel] {
        if (panel)
            panel->update();
    });
    animateAlpha(1.0, fadeIn, {});
}

void CaretToolbar::hide()
{
    // A second call during the fade does nothing, or each tick could start the fade over.
    if (!isVisible() || m_hiding)
        return;
    const QUuid token = QUuid::createUuid();
    m_hiding = token;
    QPointer<CaretToolbar> self(this);
    animateAlpha(0.0, fadeOut, [self, token] {
        // A token that differs means place() or a later hide() has taken over, and the panel is no
        // longer this fade's to remove.
        if (!self || self->m_hiding != token)
            return;
        self->m_hiding.reset();
        if (self->m_panel)
            self->m_panel->orderOut();
    });
}

void CaretToolbar::chooseLanguage()
{
    // Fixed when the menu opens, because a new selection may switch the model's mode before a
    // language is chosen.
    const bool reading = m_model.reading();
    const TranslateLanguage current = reading ? Preferences::screenshotTarget() : Preferences::translateTarget();
    delete m_menu;
    m_menu = new QMenu;
    // The toolbar owns the menu and deletes it at the next opening or in its destructor, so
    // closing must not delete it.
    m_menu->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *group = new QActionGroup(m_menu);
    group->setExclusive(true);
    const bool chinese = L::isChinese();
    for (const TranslateLanguage &language : Languages::all()) {
        QAction *item = m_menu->addAction(language.code + QStringLiteral(" \u00B7 ")
                                          + (chinese ? language.chineseName : language.name));
        item->setCheckable(true);
        item->setChecked(language == current);
        item->setData(language.code);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [item, target = &m_languageTarget] {
            // After the item has finished emitting: the choice may rebuild the menu.
            const QVariant code = item->data();
            QMetaObject::invokeMethod(target, [code, target] { target->choose(code); }, Qt::QueuedConnection);
        });
    }
    QPointer<CaretToolbar> self(this);
    m_languageTarget.onChoose = [self, reading](const QString &code) {
        // What gets stored is the code of the language found, not the string that came from the
        // menu.
        const TranslateLanguage language = Languages::language(code);
        if (reading)
            Preferences::setScreenshotTarget(language.code);
        else
            Preferences::setTranslateTarget(language.code);
        if (self)
            self->m_model.setLanguage(language.code);
    };
    const QRectF frame = m_panel ? m_panel->frame() : QRectF();
    // In screen space top() is the lower edge, so the menu opens from the bar's underside, 40
    // units in from its right end. popup() expects Qt's coordinates, where y grows downwards,
    // hence the conversion.
    const QPointF at(frame.right() - 40, frame.top());
    m_menu->popup(platform::Geometry::toQt(at, m_screens.primaryHeight()).toPoint());
}

void CaretToolbar::enableAccessibility(const platform::RunningApplication &application)
{
    if (m_accessibilityEnabledPIDs.contains(application.pid))
        return;
    // Marked before the attempt, so a failed one is not repeated on each look while the process
    // lives.
    m_accessibilityEnabledPIDs.insert(application.pid);
    // Has applicationTerminated() called when the process ends, which clears the mark.
    m_session.watchTermination(application.pid);
    if (m_bridge)
        m_bridge->exposeAccessibility(application); // once per process there too
    else
        m_accessibility.application(application.pid)->setAttributeValue(ManualAccessibility, true);
}

void CaretToolbar::enhanceIfNeeded(const platform::RunningApplication &application)
{
    if (!chromiumBrowsers().contains(application.identifier) || m_enhancedPIDs.contains(application.pid))
        return;
    // Any answer, editable or not, means a focused element was found and nothing more is needed.
    // The process stays unmarked, so a later look asks again.
    if (FocusedField::focusIsEditable(m_accessibility, application).has_value())
        return;
    m_enhancedPIDs.insert(application.pid);
    m_session.watchTermination(application.pid);
    CaretLog::note(QStringLiteral("no focused element in ") + application.identifier
                   + QStringLiteral(": enhanced user interface on"));
    m_accessibility.application(application.pid)->setAttributeValue(EnhancedUserInterface, true);
}
