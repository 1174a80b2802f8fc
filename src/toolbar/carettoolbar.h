#pragma once

#include "carettoolbarmodel.h"

#include "core/languages.h"
#include "platform/accessibilityevents.h"
#include "platform/globaleventmonitor.h"
#include "platform/keys.h"
#include "platform/workspace.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class CaretToolbarPanel;

class QVariantAnimation;
class TextBridge;

namespace platform {
class Accessibility;
class Compositing;
class Screens;
class SessionWatch;
struct ScreenInfo;
} // namespace platform

/// Receives the language menu's choices; the toolbar's one, for every menu it opens.
class LanguageMenuTarget final : public QObject
{
    Q_OBJECT
public:
    std::function<void(const QString &code)> onChoose = [](const QString &) {};
    /// Calls onChoose with the item's code when it carries one.
    void choose(const QVariant &representedObject);
};

/**
 * Shows the caret toolbar beside text the user has just selected in another
 * application, and hides it when the selection goes away. Two routes lead to it: the
 * keyboard route polls the focused field every 0.3 s after a selection key and shows the
 * bar once the selection has stayed unchanged for 0.25 s; the mouse route classifies the
 * selection 0.15 s after a drag or a double click and shows the bar at the mouse. The
 * bar never takes the focus, so typing goes on in the application.
 *
 * Where raw input cannot be watched (Wayland), the accessibility bus's selection events
 * take the place of the selection keys and of the mouse: each one opens the keyboard
 * route's window, so the same stability rule holds, and a focus change hides the bar.
 * The bar stands only where the toolkit reports the selection's place on the screen;
 * where it reports positions within its window alone, no bar is shown rather than one
 * in a wrong place.
 *
 * One instance for the process, main thread. Idle ticks (bar hidden, no recent
 * selection key) read only settings and watched session state.
 */
class CaretToolbar final : public QObject
{
    Q_OBJECT

public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;
    using Delay = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds pollInterval{300};
    static constexpr std::chrono::milliseconds stableFor{250};
    static constexpr std::chrono::milliseconds selectionKeyWindow{2000};
    static constexpr std::chrono::milliseconds mouseUpDelay{150};
    /// After a selection key the poll looks once this soon, then keeps its beat from
    /// there, so a selection that settles is noticed at once rather than a tick later.
    static constexpr std::chrono::milliseconds selectionKeySettle{50};
    static constexpr std::chrono::milliseconds fadeIn{160};
    static constexpr std::chrono::milliseconds fadeOut{120};
    /// A press and release this far apart (points) or more is a drag.
    static constexpr qreal dragDistance = 6;
    static constexpr qreal gap = 6;
    static constexpr qreal margin = 4;

    /// Identifiers of browsers whose accessibility tree may need asking for: the macOS
    /// bundle identifiers and the Linux desktop ids and window classes of the same ones.
    static const QSet<QString> &chromiumBrowsers();
    /// Key codes that extend a selection when pressed with Shift: arrows, Home, End,
    /// Page Up, Page Down.
    static const QSet<quint16> &extendKeys();
    /// Ctrl+A (⌘A), or Shift with an extend key, whatever else is held.
    static bool isSelectionKey(quint16 keyCode, platform::Modifiers modifiers);

    CaretToolbar(platform::Accessibility &accessibility, platform::Screens &screens, platform::SessionWatch &session,
                 platform::GlobalEventMonitor *events, platform::Compositing *compositing = nullptr,
                 TextBridge *bridge = nullptr, QObject *parent = nullptr);
    ~CaretToolbar() override;

    std::function<void()> onTranslate = [] {};
    std::function<void()> onRead = [] {};
    std::function<bool()> isSuspended = [] { return false; };
    /// Sets onTranslate and onRead to start `run` with the target languages of the
    /// settings at the time of the click.
    void setRun(std::function<void(const RewriteMode &)> run);

    CaretToolbarModel &model() { return m_model; }
    /// The accessibility events to follow where `events` cannot watch raw input; call
    /// before start(). Not owned; must outlive the toolbar.
    void setAccessibilityEvents(platform::AccessibilityEvents *events) { m_accessibilityEvents = events; }
    /// Whether a toolbar can see selections with these sources: raw input, else the
    /// accessibility bus's events.
    static bool canFollowSelections(const platform::GlobalEventMonitor *events,
                                    const platform::AccessibilityEvents *accessibilityEvents);
    /// Starts the poll and the monitors; call once, after the callbacks are set.
    void start();
    /// Fades the bar out.
    void hide();

    /// This application's own identity, so that its windows never count as another
    /// application's. Defaults: this process and the desktop file name.
    void setOwnApplication(qint64 pid, const QString &identifier);

    /// Where the bar of `size` goes for `rect` (screen space) on `screens`, with the
    /// mouse at `mouse`.
    static QRectF placement(const QRectF &rect, bool preferAbove, QSizeF size,
                            const QList<platform::ScreenInfo> &screens, QPointF mouse);

    /// @name Steps and state, public for tests.
    /// @{
    void tick();
    void mouseDown(QPointF location);
    void mouseUp(QPointF location, int clickCount);
    void keyDown(quint16 keyCode, platform::Modifiers modifiers);
    void accessibilityEvent(const platform::AccessibilityEvent &event);
    /// Whether the bar follows the accessibility events (no raw input in this session).
    bool followsAccessibilityEvents() const { return m_accessibilityHandle.has_value(); }
    void place(const QRectF &rect, bool preferAbove);
    void chooseLanguage();
    /// Replaces time and delays; the poll then runs only when a test calls tick().
    void setClockForTesting(Now now, Delay delay);
    CaretToolbarPanel *panel() const;
    bool isVisible() const;
    std::optional<QUuid> hiding() const { return m_hiding; }
    std::optional<qint64> mouseAnchorPID() const { return m_mouseAnchorPID; }
    QString lastSignature() const { return m_lastSignature; }
    std::optional<TimePoint> lastSelectionKey() const { return m_lastSelectionKey; }
    /// Whether the poll runs: it rests while the bar is hidden and nothing was selected
    /// lately, and a selection key or a shown bar wakes it.
    bool isPolling() const { return m_polling; }
    QSet<qint64> accessibilityEnabledPIDs() const { return m_accessibilityEnabledPIDs; }
    QSet<qint64> enhancedPIDs() const { return m_enhancedPIDs; }
    QMenu *languageMenu() const { return m_menu; }
    /// @}

private:
    void reset();
    bool isOwn(const platform::RunningApplication &application) const;
    void evaluateMouse(QPointF up, std::optional<QPointF> down, bool preferAbove);
    void enableAccessibility(const platform::RunningApplication &application);
    void enhanceIfNeeded(const platform::RunningApplication &application);
    void applicationTerminated(qint64 pid);
    void ensurePanel();
    void animateAlpha(qreal to, std::chrono::milliseconds duration, std::function<void()> done);
    bool recentSelectionKey() const;
    void look();
    void setPolling(bool on);

    platform::Accessibility &m_accessibility;
    platform::Screens &m_screens;
    platform::SessionWatch &m_session;
    platform::GlobalEventMonitor *m_events;
    platform::Compositing *m_compositing;
    TextBridge *m_bridge;

    CaretToolbarModel m_model;
    QTimer *m_timer = nullptr;
    QTimer *m_settleTimer = nullptr;
    bool m_manualTicks = false;
    bool m_started = false;
    bool m_polling = false;
    QString m_lastSignature;
    TimePoint m_unchangedSince;
    QSet<qint64> m_accessibilityEnabledPIDs;
    QSet<qint64> m_enhancedPIDs;
    QList<platform::GlobalEventMonitor::Handle> m_monitors;
    platform::AccessibilityEvents *m_accessibilityEvents = nullptr;
    std::optional<platform::AccessibilityEvents::Handle> m_accessibilityHandle;
    /// The last selection event's application, and whether its place on the screen is known.
    qint64 m_eventPid = 0;
    bool m_eventPlaceKnown = false;
    QString m_unknownPlaceNoted; // the selection last logged as without a place
    std::optional<QPointF> m_mouseDownPoint;
    std::optional<TimePoint> m_lastSelectionKey; // none: the distant past
    std::optional<qint64> m_mouseAnchorPID;
    QPointer<CaretToolbarPanel> m_panel;
    std::optional<QUuid> m_hiding;
    QPointer<QVariantAnimation> m_alphaAnimation;
    QPointer<QMenu> m_menu;
    LanguageMenuTarget m_languageTarget;

    qint64 m_ownPID;
    QString m_ownIdentifier;
    Now m_now;
    Delay m_delay;
};
