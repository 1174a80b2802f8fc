#include "reviewpanelcontroller.h"

#include "platform/pasteboard.h"

#include "platform/compositing.h"
#include "platform/focuslocator.h"
#include "platform/windowmanagement.h"
#include "platform/screens.h"
#include "reviewgeometry.h"
#include "reviewpanel.h"
#include "reviewview.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace {

/// Ticks with every animation of the application, in the same turn of the event loop:
/// what it changes is drawn in the same frame as what they change.
class FrameClock final : public QAbstractAnimation
{
public:
    explicit FrameClock(std::function<void()> onFrame, QObject *parent) : QAbstractAnimation(parent), m_onFrame(std::move(onFrame)) {}
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int time) override
    {
        // Time 0 is the start itself, not a frame.
        if (time > 0)
            m_onFrame();
    }

private:
    std::function<void()> m_onFrame;
};

} // namespace

ReviewPanelController::ReviewPanelController(platform::Screens &screens, platform::MouseDownMonitor *mouseDown,
                                             platform::Workspace *workspace, platform::Compositing *compositing, QObject *parent)
    : QObject(parent), m_screens(screens), m_mouseDown(mouseDown), m_workspace(workspace), m_compositing(compositing)
{
    m_frame = QRectF(0, 0, 440, 160);
    // Through the platform's pasteboard like every other clipboard write: it works without
    // a recent X event of our own and is handed over when the process ends.
    m_model.onCopy = [this](const QString &text) {
        if (m_pasteboard)
            m_pasteboard->replaceContents({{{QString(platform::PasteboardType::PlainText), text.toUtf8()}}});
    };
}

ReviewPanelController::~ReviewPanelController()
{
    stopWatchingOutsideClicks();
    // The panel has no parent and points at `m_model`, so it is deleted here, before the members
    // are destroyed.
    delete m_panel.data();
}

ReviewPanel *ReviewPanelController::ensurePanel()
{
    if (!m_panel) {
        const bool asAsked = !m_windowManagement || m_windowManagement->placesUtilityWindowsAsAsked();
        m_panel = new ReviewPanel(&m_model, asAsked ? ReviewPanel::Placement::managed : ReviewPanel::Placement::unmanaged);
        QObject::connect(m_panel, &ReviewPanel::geometryChanged, this, [this] { onPanelGeometryChanged(); });
        QObject::connect(m_panel->view(), &ReviewView::cardPressed, this, [this] { m_pressedSinceShow = true; });
        m_panel->winId();
        // The window manager is asked to keep the card on every workspace once it shows it.
        m_panel->windowHandle()->installEventFilter(this);
        setFrame(m_frame, false);
    }
    return m_panel;
}

bool ReviewPanelController::panelOnScreen() const
{
    return m_panel && m_panel->isVisible();
}

bool ReviewPanelController::isVisible() const
{
    return panelOnScreen() && !m_closing;
}

bool ReviewPanelController::staysOpen() const
{
    // The pin counts only in a read mode, and an error gives it up: a pinned card showing an error
    // closes on an outside click.
    return m_model.mode().isRead() && m_model.pinned() && !m_model.state().isError();
}

void ReviewPanelController::show(const RewriteMode &mode, Actions actions, std::optional<QRectF> anchor)
{
    m_model.setMode(mode);
    m_model.setState(ReviewState::loading());
    m_model.setOriginal(std::nullopt);
    m_model.setCanRetry(false);

    m_model.onReplace = std::move(actions.replace);
    m_model.onOpenSettings = std::move(actions.openSettings);
    m_model.onRetry = std::move(actions.retry);
    m_model.onChangeLanguage = std::move(actions.changeLanguage);
    m_model.onClose = [self = QPointer<ReviewPanelController>(this)] {
        if (self)
            self->close(true);
    };

    ReviewPanel *panel = ensurePanel();
    m_closing.reset();
    m_pressedSinceShow = false;
    m_placeAsserted = 0;
    if (panel->windowOpacity() != 1.0)
        panel->setWindowOpacity(1.0);
    m_model.setShown(false);
    panel->setTranslucent(!m_compositing || m_compositing->isActive());
    place(anchor);

    // The card takes the keyboard; remember whose it was, unless it is already ours.
    if (m_workspace) {
        const std::optional<platform::RunningApplication> front = m_workspace->frontmostApplication();
        if (front && front->pid != QCoreApplication::applicationPid())
            m_previous = front;
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    panel->view()->setFocus(Qt::ActiveWindowFocusReason);

    watchOutsideClicks(mode);

    // Queued, so that the card is drawn once in its hidden look before it appears.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            m_model.setShown(true);
    });
}

bool ReviewPanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && m_panel && watched == m_panel->windowHandle()) {
        const bool exposed = m_panel->windowHandle()->isExposed();
        // The window manager has put the window on the workspace the user is on; from
        // there it follows them.
        if (exposed && !m_exposed && m_windowManagement)
            m_windowManagement->showOnAllWorkspaces(m_panel->winId());
        if (exposed && !m_exposed)
            m_panel->takeKeyboard();
        m_exposed = exposed;
        if (exposed)
            QTimer::singleShot(0, this, [this] { keepPlace(); });
    }
    return QObject::eventFilter(watched, event);
}

void ReviewPanelController::showLoading(const RewriteMode &mode)
{
    dropPartial();
    m_model.setMode(mode);
    animateResize([this] { m_model.setState(ReviewState::loading()); });
}

void ReviewPanelController::showResult(const QString &text, const std::optional<QString> &original)
{
    dropPartial();
    m_model.setCanRetry(true);
    animateResize([this, &text, &original] {
        m_model.setOriginal(original);
        m_model.setState(ReviewState::result(text));
    });
}

void ReviewPanelController::showError(const QString &message, bool offerSettings, bool canRetry, const QString &settingsTitle,
                                      const QString &partial, bool offerCopy)
{
    dropPartial();
    m_model.setCanRetry(canRetry);
    m_model.setSettingsTitle(settingsTitle);
    animateResize([this, &message, offerSettings, &partial, offerCopy] {
        m_model.setState(ReviewState::error(message, offerSettings, partial, offerCopy));
    });
}

void ReviewPanelController::showPartial(const QString &text, const std::optional<QString> &original)
{
    m_pendingPartial = text;
    m_pendingOriginal = original;
    if (!m_frameClock)
        m_frameClock = new FrameClock([this] { onFrame(); }, this);
    // Words drawn on their own while something on the card moves would draw that frame a
    // second time: they wait for its next frame. The clock runs on until a whole frame
    // passed with nothing to draw, so that later pieces of a frame are drawn together
    // and none lands just after a frame that was drawn.
    m_quietFrames = 0;
    if (m_frameClock->state() != QAbstractAnimation::Running) {
        if (!animating())
            applyPartial();
        m_frameClock->start();
    }
}

void ReviewPanelController::onFrame()
{
    if (m_pendingPartial) {
        applyPartial();
        m_quietFrames = 0;
    } else if (animating()) {
        m_quietFrames = 0;
    } else if (++m_quietFrames >= 2) {
        // (The first quiet tick may still have drawn the last frame of an animation
        // that ended in it.)
        m_frameClock->stop();
    }
}

bool ReviewPanelController::animating() const
{
    return (m_frameAnimation && m_frameAnimation->state() == QAbstractAnimation::Running)
        || (m_panel && m_panel->view()->isAnimating());
}

void ReviewPanelController::applyPartial()
{
    if (!m_pendingPartial)
        return;
    const QString text = *std::exchange(m_pendingPartial, std::nullopt);
    ++m_partialUpdates;
    m_model.setCanRetry(true);
    m_model.setOriginal(m_pendingOriginal);
    m_model.setState(ReviewState::streaming(text));
    resize(true);
}

void ReviewPanelController::dropPartial()
{
    m_pendingPartial.reset();
    if (m_frameClock)
        m_frameClock->stop();
}

void ReviewPanelController::close(bool animated)
{
    stopWatchingOutsideClicks();
    dropPartial();
    if (!panelOnScreen())
        return;
    if (!animated) {
        m_closing.reset();
        m_panel->hide();
        if (m_panel->windowOpacity() != 1.0)
            m_panel->setWindowOpacity(1.0);
        return;
    }
    const QUuid token = QUuid::createUuid();
    m_closing = token;
    auto *fade = new QVariantAnimation(this);
    fade->setObjectName(QStringLiteral("fadeOut"));
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(fadeOutMs);
    // Only the fade-out that is still current may touch the window: a later show or
    // close has replaced the token.
    QObject::connect(fade, &QVariantAnimation::valueChanged, this, [this, token](const QVariant &v) {
        if (m_closing == token && m_panel)
            m_panel->setWindowOpacity(v.toReal());
    });
    QObject::connect(fade, &QVariantAnimation::finished, this, [this, token] {
        if (m_closing != token)
            return;
        m_closing.reset();
        if (m_panel) {
            m_panel->hide();
            m_panel->setWindowOpacity(1.0);
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReviewPanelController::place(std::optional<QRectF> anchor)
{
    std::optional<QPointF> pointer;
    if (!anchor && m_focusLocator) {
        pointer = m_focusLocator->pointer();
        if (!pointer) {
            // Where the user looks, as far as the session tells: the focused window, else
            // the primary screen. The card hangs down from there as it grows.
            const std::optional<platform::FocusedWindow> window = m_focusLocator->focusedWindow();
            const QList<platform::ScreenInfo> screens = m_screens.screens();
            const std::optional<QRectF> around = window ? std::optional<QRectF>(window->frame)
                : screens.isEmpty()                     ? std::nullopt
                                                        : std::optional<QRectF>(screens.first().visibleFrame);
            m_growsUp = false;
            resize(false);
            if (around) {
                const QRectF v = ReviewGeometry::visibleFrameFor(*around, screens);
                setFrame(ReviewGeometry::clamped(ReviewGeometry::centredOn(*around, m_frame.height()), v), false);
            }
            if (m_panel)
                m_panel->update();
            return;
        }
    }
    const QRectF a = anchor ? *anchor : ReviewGeometry::anchorAtMouse(pointer ? *pointer : m_screens.mouseLocation());
    const QRectF v = ReviewGeometry::visibleFrameFor(a, m_screens.screens());
    m_growsUp = ReviewGeometry::growsUp(a, v);
    resize(false);
    const qreal height = m_frame.height();
    setFrame(ReviewGeometry::clamped(ReviewGeometry::besideAnchor(a, height, m_growsUp), v), false);
    if (m_panel)
        m_panel->update();
}

void ReviewPanelController::resize(bool animate)
{
    ReviewPanel *panel = ensurePanel();
    ReviewView *view = panel->view();
    const qreal fitting = view->fittingHeight();
    const qreal height = ReviewGeometry::panelHeight(fitting);
    // Only content over the maximum is squeezed: a fitting height of 900 gives 640 and the view is
    // told to fit that, while 120 gives 176 and simply leaves room.
    if (fitting > height)
        view->fitInto(height);
    QRectF frame = ReviewGeometry::resized(m_frame, height, m_growsUp);
    const bool onScreen = panelOnScreen();
    if (onScreen) {
        // Clamps to the screen the card is on now, which after a drag need not be the anchor's. A
        // hidden card is left alone here, since `place` clamps it.
        if (const std::optional<QRectF> v = ReviewGeometry::visibleFrameShowing(m_frame, m_screens.screens()))
            frame = ReviewGeometry::clamped(frame, *v);
    }
    setFrame(frame, animate && onScreen);
}

void ReviewPanelController::animateResize(const std::function<void()> &change)
{
    // Runs before this function returns, so callers can capture their arguments by reference. It
    // must precede the resize, which measures the changed view.
    change();
    resize(true);
}

void ReviewPanelController::setFrame(const QRectF &frame, bool animate)
{
    // From where it was put last: the window's own geometry may still be a passing one.
    // A resize under way goes on from where it has got to, not from its own end.
    const QRect from = m_frameAnimation && m_frameAnimation->state() == QAbstractAnimation::Running
        ? m_frameAnimation->currentValue().toRect()
        : m_frameInQt;
    m_frame = frame;
    const QRectF qt = platform::Geometry::toQt(frame, m_screens.primaryHeight());
    m_frameInQt = QRect(int(std::lround(qt.x())), int(std::lround(qt.y())), int(std::lround(qt.width())), int(std::lround(qt.height())));
    if (!m_panel)
        return;
    if (m_frameAnimation) {
        m_frameAnimation->stop();
        m_frameAnimation->deleteLater();
        m_frameAnimation = nullptr;
    }
    if (!animate || from == m_frameInQt) {
        m_panel->setGeometry(m_frameInQt);
        return;
    }
    m_frameAnimation = new QVariantAnimation(this);
    m_frameAnimation->setObjectName(QStringLiteral("resize"));
    m_frameAnimation->setStartValue(from);
    m_frameAnimation->setEndValue(m_frameInQt);
    m_frameAnimation->setDuration(resizeMs);
    m_frameAnimation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(m_frameAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_panel)
            m_panel->setGeometry(v.toRect());
    });
    QObject::connect(m_frameAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_panel)
            m_panel->setGeometry(m_frameInQt);
        if (m_frameAnimation) {
            m_frameAnimation->deleteLater();
            m_frameAnimation = nullptr;
        }
    });
    m_frameAnimation->start();
}

void ReviewPanelController::keepPlace()
{
    // Some window managers (xfwm4) push a window wholly onto the screen when they map it,
    // though only the card's transparent margin stood off the edge. Asked again once it
    // is mapped, they leave it where it was put. A few times at most, so that a window
    // manager that insists wins.
    constexpr int maxAsks = 3;
    if (!m_panel || !m_exposed || m_frameAnimation || m_pressedSinceShow || !panelOnScreen() || m_placeAsserted >= maxAsks)
        return;
    if (m_panel->geometry() == m_frameInQt)
        return;
    ++m_placeAsserted;
    m_panel->setGeometry(m_frameInQt);
}

void ReviewPanelController::onPanelGeometryChanged()
{
    // Only the user moves the card. While the window manager maps it, Qt may pass on for a
    // moment where its new frame still is (the screen's corner) before the real place.
    if (!m_panel || m_frameAnimation)
        return;
    if (!m_pressedSinceShow) {
        if (m_exposed && m_panel->geometry() != m_frameInQt)
            QTimer::singleShot(0, this, [this] { keepPlace(); });
        return;
    }
    const QRect actual = m_panel->geometry();
    if (actual == m_frameInQt)
        return;
    // Dragged by the user, by itself or through the window manager: that is where it is now.
    m_frameInQt = actual;
    m_frame = platform::Geometry::fromQt(QRectF(actual), m_screens.primaryHeight());
}

void ReviewPanelController::watchOutsideClicks(const RewriteMode &mode)
{
    // Removes the earlier monitor first, so that repeated shows leave at most one.
    stopWatchingOutsideClicks();
    if (!mode.isRead() || !m_mouseDown)
        return;
    QPointer<ReviewPanelController> self(this);
    m_outsideClickMonitor = m_mouseDown->add([self](const platform::MouseDownEvent &) {
        if (!self)
            return;
        // Queued, so the conditions are judged when the call arrives, not at the press. It also
        // keeps closing, which removes this monitor, out of the monitor's own callback.
        QMetaObject::invokeMethod(
            self,
            [self] {
                // A click while loading is ignored, so the card is still there when the result
                // comes.
                if (self && self->isVisible() && !self->m_model.state().isLoading() && !self->staysOpen())
                    self->m_model.onClose();
            },
            Qt::QueuedConnection);
    });
}

void ReviewPanelController::stopWatchingOutsideClicks()
{
    if (m_outsideClickMonitor && m_mouseDown)
        m_mouseDown->remove(*m_outsideClickMonitor);
    // Cleared so that a second call does not remove the same monitor again.
    m_outsideClickMonitor.reset();
}
