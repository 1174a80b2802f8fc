#pragma once

#include "core/languages.h"
#include "platform/mousedownmonitor.h"
#include "platform/workspace.h"
#include "reviewmodel.h"
#include "reviewpanel.h"

#include <QObject>
#include <QTimer>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

class QAbstractAnimation;
class QVariantAnimation;

namespace platform {
class Compositing;
class FocusLocator;
class Pasteboard;
class WindowManagement;
class Screens;
} // namespace platform

/**
 * The one result card of the application: opens it beside the selection, switches it
 * between loading, result and error, and closes it. Main thread only.
 *
 * Geometry is in screen space (bottom-left origin, points); the panel's frame is 540
 * points wide, the 460-point card plus its 40-point margin on each side.
 */
class ReviewPanelController final : public QObject
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QString &)> replace = [](const QString &) {};
        std::function<void()> openSettings = [] {};
        std::function<void()> retry = [] {};
        std::function<void(const TranslateLanguage &)> changeLanguage = [](const TranslateLanguage &) {};
    };

    /// `mouseDown` (outside clicks), `workspace` (the window to return to) and
    /// `compositing` may be null: the card then never closes on outside clicks, remembers
    /// nothing, or assumes a compositor.
    ReviewPanelController(platform::Screens &screens, platform::MouseDownMonitor *mouseDown = nullptr,
                          platform::Workspace *workspace = nullptr, platform::Compositing *compositing = nullptr,
                          QObject *parent = nullptr);
    ~ReviewPanelController() override;

    /// Where the card goes among the desktop's workspaces (all of them); may be null.
    void setWindowManagement(platform::WindowManagement *windowManagement) { m_windowManagement = windowManagement; }
    /// Where the user looks when a run has no anchor: the pointer, else the focused
    /// window. Without one the card goes beside the pointer as the screens report it.
    void setFocusLocator(platform::FocusLocator *locator) { m_focusLocator = locator; }
    /// Where the card's Copy writes (the system clipboard); without one, Copy writes nothing.
    void setPasteboard(platform::Pasteboard *pasteboard) { m_pasteboard = pasteboard; }

    ReviewModel &model() { return m_model; }
    const ReviewModel &model() const { return m_model; }

    /// Opens the card for a new run, loading, beside `anchor`; without one beside the
    /// pointer, else centred on the focused window, else on the primary screen.
    void show(const RewriteMode &mode, Actions actions, std::optional<QRectF> anchor);
    void showLoading(const RewriteMode &mode);
    void showResult(const QString &text, const std::optional<QString> &original);
    void showError(const QString &message, bool offerSettings, bool canRetry, const QString &settingsTitle,
                   const QString &partial = {}, bool offerCopy = false);
    /// The answer so far while it streams in: drawn at once while nothing on the card
    /// moves, else with the next frame of what moves; at most once a frame, the card's
    /// height following it.
    void showPartial(const QString &text, const std::optional<QString> &original);
    /// How many times the streamed text was handed to the view (benchmarks, tests).
    int partialUpdates() const { return m_partialUpdates; }
    void close(bool animated);

    /// On screen and not fading out.
    bool isVisible() const;
    /// A pinned read-mode card that is not showing an error survives clicks elsewhere.
    bool staysOpen() const;

    bool growsUp() const { return m_growsUp; }
    std::optional<QUuid> closing() const { return m_closing; }
    bool isWatchingOutsideClicks() const { return m_outsideClickMonitor.has_value(); }
    /// The panel's frame in screen space (the last one set, or where the user dragged it).
    QRectF frame() const { return m_frame; }
    /// The application that was frontmost before the card took the keyboard.
    std::optional<platform::RunningApplication> previousApplication() const { return m_previous; }
    /// The window, once created (first `show`).
    ReviewPanel *panel() const { return m_panel; }

    static constexpr int fadeOutMs = 140;
    static constexpr int resizeMs = 180;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ReviewPanel *ensurePanel();
    bool panelOnScreen() const;
    void place(std::optional<QRectF> anchor);
    void resize(bool animate);
    void animateResize(const std::function<void()> &change);
    void setFrame(const QRectF &frame, bool animate);
    void watchOutsideClicks(const RewriteMode &mode);
    void stopWatchingOutsideClicks();
    void onPanelGeometryChanged();

    platform::Screens &m_screens;
    platform::MouseDownMonitor *m_mouseDown;
    platform::Workspace *m_workspace;
    platform::Compositing *m_compositing;
    platform::WindowManagement *m_windowManagement = nullptr;
    platform::Pasteboard *m_pasteboard = nullptr;
    platform::FocusLocator *m_focusLocator = nullptr;
    ReviewModel m_model;
    std::optional<QUuid> m_closing;
    bool m_growsUp = false;
    std::optional<platform::MouseDownMonitor::Handle> m_outsideClickMonitor;
    QPointer<ReviewPanel> m_panel;
    QRectF m_frame;
    QRect m_frameInQt; ///< the window geometry that `m_frame` was last turned into
    void applyPartial();
    void dropPartial();
    void onFrame();
    bool animating() const;
    void keepPlace();
    QAbstractAnimation *m_frameClock = nullptr; ///< ticks with the card's animations while an answer streams
    int m_quietFrames = 0; ///< frames in a row in which nothing on the card moved
    std::optional<QString> m_pendingPartial;
    std::optional<QString> m_pendingOriginal;
    int m_partialUpdates = 0;
    bool m_pressedSinceShow = false; ///< the user may have moved the window since it was shown
    bool m_exposed = false; ///< the window manager shows the window
    int m_placeAsserted = 0; ///< times the card's place was asked again since it was shown
    QVariantAnimation *m_frameAnimation = nullptr;
    std::optional<platform::RunningApplication> m_previous;
};
