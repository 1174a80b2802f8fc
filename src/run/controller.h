#pragma once

#include "core/clock.h"
#include "core/languages.h"
#include "core/rewriteerror.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class ReviewPanelController;
class RegionCapture;
class TextBridge;
class TextRecognizer;
namespace platform {
struct Platform;
class Compositing;
class MouseDownMonitor;
class WindowManagement;
} // namespace platform

/**
 * Drives one translation from its trigger (shortcut, tray menu, caret toolbar) to the
 * result card, and the screenshot variant. One instance for the process, main thread.
 * A newer run supersedes older ones: their late answers are dropped.
 */
class Controller final : public QObject
{
    Q_OBJECT
public:
    /// What the card needs beyond the platform's services; each may be null (the card
    /// then never closes on outside clicks, assumes a compositor, stays on one workspace).
    struct CardServices {
        platform::MouseDownMonitor *mouseDown = nullptr;
        platform::Compositing *compositing = nullptr;
        platform::WindowManagement *windowManagement = nullptr;
    };

    /// A read text split around its white space: leading + core + trailing is the text.
    struct Split {
        QString leading;
        QString core;
        QString trailing;
        friend bool operator==(const Split &, const Split &) = default;
    };

    /// How the card shows a failed request.
    struct ErrorPresentation {
        QString message;
        bool offerSettings = false;
        bool canRetry = true;
    };

    Controller(platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
               TextRecognizer &recognizer, QObject *parent = nullptr);
    Controller(platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
               TextRecognizer &recognizer, const CardServices &card, QObject *parent = nullptr);
    ~Controller() override;

    /// Starts a run on the current selection of the frontmost application.
    void run(const RewriteMode &mode);
    /// The same, for a trigger at `triggered` (a shortcut press whose target was looked up
    /// first): the wait before reading counts from then.
    void run(const RewriteMode &mode, std::chrono::steady_clock::time_point triggered);
    /// The shortcut's run, pressed at `triggered`: a translation where the frontmost
    /// application's focused field is known to be editable, else a reading in the
    /// selections' language. Replace pastes or edits: never into a terminal, a page or
    /// text of unknown kind (no focused element, no accessibility).
    void runForFrontmost(std::chrono::steady_clock::time_point triggered);
    /// Starts a screenshot run; ignored while a capture is on screen.
    void runScreenshot();

    /// Shows the settings window; set at launch.
    void setOpenSettings(std::function<void()> openSettings);
    /// Told true when a request starts and false when the current one ends.
    void setOnBusyChange(std::function<void(bool)> onBusyChange);
    /// Makes the run's waits: the settle before a read, the polls, the retries of a
    /// request (real time by default).
    void setSleeper(Clock::Sleeper sleep);

    ReviewPanelController &panel();
    bool isCapturing() const;
    /// Number of runs started so far; the current request carries this number.
    quint64 generation() const;

    /// Leading and trailing white space (per user-perceived character, CR LF as one) and
    /// what lies between.
    static Split splitWhitespace(const QString &text);
    /// The card's message and buttons for a failed request.
    static ErrorPresentation presentRequestError(const AIError &error);

    static constexpr std::chrono::milliseconds settleDelay{80};
    static constexpr std::chrono::milliseconds modifierPoll{20};
    static constexpr std::chrono::milliseconds modifierWaitLimit{600};
    static constexpr std::chrono::milliseconds secondReadDelay{250};
    /// How long a new card waits for its request to be handed to the connection.
    static constexpr std::chrono::milliseconds cardWaitLimit{20};

Q_SIGNALS:
    /// A run's or rerun's request has ended (answered, failed or dropped as stale).
    void requestFinished(quint64 generation);

private:
    void start(const RewriteMode &mode, QCoro::Task<void> settle);

    struct Private;
    std::unique_ptr<Private> d;
};
