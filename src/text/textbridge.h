#pragma once

#include "core/clock.h"
#include "platform/accessibility.h"
#include "platform/keys.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "text/pasteboardsnapshot.h"

#include <QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
struct Platform;
}

/// The only way into another application's text: reads the frontmost application's
/// selection (accessibility first, then a synthetic Copy whose effect on the clipboard
/// is undone) and pastes a replacement over it.
///
/// One instance for the process, created and awaited on the main thread. Accessibility
/// calls run on a worker thread of its own, so the main thread never waits on another
/// application; the pasteboard and the keys are used from the main thread, between
/// suspensions. `exposedPIDs` and `lastReadLocation` are shared with that worker and sit
/// under one lock. A task still running when the bridge is destroyed ends with no
/// result and leaves the clipboard as it is.
class TextBridge final
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TextBridge(platform::Accessibility &accessibility, platform::Pasteboard &pasteboard,
               platform::KeySynthesizer &keys, platform::Workspace &workspace);
    explicit TextBridge(platform::Platform &platform);
    ~TextBridge();
    TextBridge(const TextBridge &) = delete;
    TextBridge &operator=(const TextBridge &) = delete;

    /// How a Replace went: the route that put the text in, or why none did.
    struct ReplaceOutcome {
        enum class Route { none, editableText, paste };
        enum class Failure {
            none,
            /// The element offers no edit that took, and keys cannot be sent here.
            cannotEdit,
            /// The element's text changed, but not into what was asked: nothing more is
            /// done to it, a paste could double the text.
            editedOtherwise,
        };
        Route route = Route::none;
        Failure failure = Failure::none;
        bool replaced() const { return route != Route::none; }
        friend bool operator==(const ReplaceOutcome &, const ReplaceOutcome &) = default;
    };

    /// The selected text of the frontmost application, or absent.
    QCoro::Task<std::optional<QString>> selectedText();
    /// Puts `replacement` in place of `oldText` (the complete text that was read): through
    /// the focused element's editable text where it offers one and the text reads back as
    /// asked (no key, no clipboard), else through a synthetic Paste where keys can be sent,
    /// returning about 1.2 s later, once the clipboard has been restored.
    QCoro::Task<ReplaceOutcome> replaceSelection(QString oldText, QString replacement);
    /// Switches on the accessibility tree of `application`, once per process id. Blocks on
    /// the application for at most the messaging timeout; any thread.
    void exposeAccessibility(const platform::RunningApplication &application);
    /// Forgets a terminated application, so a reused process id is switched on again.
    void forgetApplication(qint64 pid);
    /// Opens the desktop's accessibility settings; false when there is none.
    bool openAccessibilitySettings();

    /// @name Accessibility element queries: absent on any failure.
    /// @{
    static std::optional<platform::ElementRef> element(const platform::Element &e, QLatin1StringView attribute);
    static std::optional<QString> string(const platform::Element &e, QLatin1StringView attribute);
    static std::optional<platform::TextRange> range(const platform::Element &e, QLatin1StringView attribute);
    /// The rectangle of `range`, in accessibility coordinates (top-left origin).
    static std::optional<QRectF> bounds(const platform::Element &e, platform::TextRange range);
    /// @}

    /// @name The steps, public for tests and diagnostics.
    /// @{
    /// Blocking accessibility read; call off the main thread.
    std::optional<QString> accessibilitySelectedText();
    /// One synthetic Copy round trip, waiting up to `waitSeconds` for the clipboard to change.
    QCoro::Task<std::optional<QString>> copySelection(double waitSeconds);
    /// Makes `oldText` the selection of the focused element; returns the status word.
    /// Blocking; call off the main thread.
    QString ensureSelected(const QString &oldText);
    /// Makes `oldText` the selection as ensureSelected does, then has the element's
    /// editable text put `replacement` there, verified by reading the whole text back.
    /// Blocking; call off the main thread.
    struct EditAttempt {
        enum class Result {
            notOffered, ///< no focused element, no settable selected text, or nothing to check against
            untouched,  ///< offered, but the text is as it was
            edited,     ///< the text reads back as asked
            otherwise,  ///< the text changed into something else
        };
        QString status; ///< ensureSelected's word
        Result result = Result::notOffered;
    };
    EditAttempt editSelection(const QString &oldText, const QString &replacement);
    /// Presses `keyCode` with exactly ⌘ held.
    void postShortcut(quint16 keyCode);
    /// @}

    std::optional<qint64> lastReadLocation() const;
    QSet<qint64> exposedPIDs() const;

    /// CR LF, then lone CR, become LF.
    static QString normaliseLineEnds(QString text);
    /// Non-overlapping, case-sensitive occurrences of `needle` in `haystack`, in order.
    static QList<platform::TextRange> occurrences(const QString &haystack, const QString &needle);
    /// The occurrence nearest to `target`; the earlier one on a tie.
    static std::optional<platform::TextRange> nearest(const QList<platform::TextRange> &candidates, qint64 target);
    /// The text of the clipboard after a Copy: plain text, else RTF, else HTML. A
    /// password manager's entry gives none.
    static std::optional<QString> textFromPasteboard(const platform::Pasteboard &pasteboard);
    /// "1.0", "0.25": at least one fractional digit.
    static QString formatSeconds(double seconds);

    /// Puts back at once every clipboard a Copy read or a Replace still has to restore
    /// (a Replace's only if nothing changed the clipboard since its paste). Runs before the
    /// pasteboard hands its content over at exit, and when the bridge is destroyed.
    void restorePendingNow();
    int pendingRestoreCount() const { return int(m_pending.size()); }

    /// Replaces the time source of the Copy deadline (tests, with their sleeper).
    void setNowForTesting(std::function<TimePoint()> now);
    /// Makes the waits for Copy and before a restore (real time by default).
    void setSleeper(Clock::Sleeper sleep) { m_sleep = std::move(sleep); }

    static constexpr float systemWideTimeout = 0.3f;
    static constexpr std::chrono::milliseconds copyPoll{25};
    static constexpr double copyWait = 1.0;
    static constexpr std::chrono::milliseconds restoreDelay{1200};

private:
    template<typename R>
    QFuture<R> onWorker(std::function<R()> job)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        m_worker.start([promise, job = std::move(job)] {
            promise->addResult(job());
            promise->finish();
        });
        return future;
    }
    QFuture<std::optional<QString>> startAccessibilityRead(std::optional<platform::RunningApplication> front);
    QFuture<QString> startEnsureSelected(QString oldText);
    QFuture<EditAttempt> startEdit(QString oldText, QString replacement);
    /// ensureSelected on `field`, with the range of the old text once it is the selection.
    QString selectOld(platform::Element &field, const QString &oldText, std::optional<platform::TextRange> *chosen);
    TimePoint now() const;

    platform::Accessibility &m_accessibility;
    platform::Pasteboard &m_pasteboard;
    platform::KeySynthesizer &m_keys;
    platform::Workspace &m_workspace;
    std::function<TimePoint()> m_now;
    Clock::Sleeper m_sleep = Clock::sleep;
    QThreadPool m_worker;
    // Tasks still suspended when the bridge goes away see false and end without touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    struct PendingRestore;
    std::shared_ptr<PendingRestore> addPending(const PasteboardSnapshot &snapshot, std::optional<qint64> onlyIfCount);
    /// True when `pending` was still waiting (and is no longer): its owner restores it.
    bool takePending(const std::shared_ptr<PendingRestore> &pending);
    QList<std::shared_ptr<PendingRestore>> m_pending; // main thread, oldest first

    mutable QMutex m_stateMutex;
    QSet<qint64> m_exposedPIDs;
    std::optional<qint64> m_lastReadLocation;
};
