#include "controller.h"

#include "screentext.h"

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/aiclient.h"
#include "core/clock.h"
#include "core/platformtexts.h"
#include "core/strings.h"
#include "core/textutil.h"
#include "platform/platform.h"
#include "settings/preferences.h"
#include "stats/usagestats.h"
#include "core/caretlog.h"
#include "text/focusedfield.h"
#include "text/textbridge.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

// The text of a run, cut so that only `core` is sent while the surrounding whitespace can be put
// back around the answer. The client is kept with it, so a rerun uses the settings of the original
// run even if the preferences have changed since.
struct Request {
    QString leading;
    QString core;
    QString trailing;
    AIClient client;
};

// Works on a whole grapheme cluster: "\r\n" counts as whitespace, while a space carrying a
// combining accent counts as text, so the accent is not cut off from its base. An empty cluster is
// not whitespace.
bool isWhitespaceCluster(QStringView cluster)
{
    if (cluster.isEmpty())
        return false;
    for (const char32_t c : cluster.toUcs4()) {
        if (!QChar::isSpace(c))
            return false;
    }
    return true;
}

bool isChineseTarget(const TranslateLanguage &language)
{
    return language.code == QLatin1String("ZH") || language.code == QLatin1String("TW");
}

QString shortcutNote(quint64 generation, const QString &what)
{
    return QStringLiteral("shortcut #%1: %2").arg(generation).arg(what);
}

constexpr platform::Modifiers heldModifiers = platform::Modifier::Shift | platform::Modifier::Control
    | platform::Modifier::Option | platform::Modifier::Command;

} // namespace

struct Controller::Private {
    Private(Controller *q, platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
            TextRecognizer &recognizer, const CardServices &card)
        : q(q)
        , platform(platform)
        , bridge(bridge)
        , capture(capture)
        , recognizer(recognizer)
        , panel(*platform.screens, card.mouseDown, platform.workspace.get(), card.compositing)
    {
        panel.setWindowManagement(card.windowManagement);
        panel.setPasteboard(platform.pasteboard.get());
        panel.setFocusLocator(platform.focusLocator.get());
    }

    Controller *q;
    platform::Platform &platform;
    TextBridge &bridge;
    RegionCapture &capture;
    TextRecognizer &recognizer;
    ReviewPanelController panel;
    quint64 generation = 0;
    std::optional<Request> request;
    /// Ends the request under way, if any: a newer run, Try Again or another language
    /// no longer wants its answer.
    std::shared_ptr<AIClient::Cancel> inFlight;
    std::function<void()> openSettings = [] {};
    std::function<void(bool)> onBusyChange = [](bool) {};
    Clock::Sleeper sleep = Clock::sleep;
    std::optional<RewriteMode> lastMode;
    bool capturing = false;

    bool isCurrent(quint64 g) const { return g == generation; }
    void cancelRequest()
    {
        if (const std::shared_ptr<AIClient::Cancel> cancel = std::exchange(inFlight, nullptr))
            cancel->cancel();
    }
    /// What the card's buttons do for a run in `mode` on the selection of `app`.
    ReviewPanelController::Actions cardActions(const RewriteMode &mode, std::optional<platform::RunningApplication> app);
    /// Opens the card on a missing permission; its button closes it and runs `grant`.
    void askForAccess(const RewriteMode &mode, ReviewPanelController::Actions actions, const QString &message,
                      std::function<void(Private &)> grant);
    void rerun(std::optional<RewriteMode> mode);
    std::optional<QRectF> findAnchor(const std::optional<platform::RunningApplication> &app);

    static QCoro::Task<void> runTask(QPointer<Controller> self, RewriteMode mode, quint64 g,
                                     std::optional<platform::RunningApplication> app,
                                     ReviewPanelController::Actions actions, QCoro::Task<void> settle);
    static QCoro::Task<void> screenshotTask(QPointer<Controller> self, RewriteMode mode, quint64 g,
                                            ReviewPanelController::Actions actions);
    static QCoro::Task<void> rewrite(QPointer<Controller> self, RewriteMode mode, quint64 g);
    /// Starts the request of `request` in `mode` (it is on its way when this returns).
    /// Its answer streams into the card while `g` is the current run, and stops once not.
    QCoro::Task<AIResult<QString>> send(const RewriteMode &mode, quint64 g, std::shared_ptr<QString> shown,
                                        std::function<void()> onWritten = {});
    static QCoro::Task<void> showAnswer(QPointer<Controller> self, RewriteMode mode, quint64 g, Request request,
                                        QCoro::Task<AIResult<QString>> sent, std::shared_ptr<QString> shown);
    /// Replaces once `app` is in front again (at most 1 s), so a slow window manager cannot
    /// send the paste to another window. When nothing could be replaced, the card opens
    /// again with the text to copy and the reason.
    static QCoro::Task<void> replaceOnceFront(QPointer<Controller> self, RewriteMode mode,
                                              std::optional<platform::RunningApplication> app, QString source, QString text);
    /// `settle` is the wait before reading, already running.
    static QCoro::Task<std::optional<QString>> readSelection(QPointer<Controller> self, quint64 g, QCoro::Task<void> settle);
};

Controller::Controller(platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
                       TextRecognizer &recognizer, QObject *parent)
    : Controller(platform, bridge, capture, recognizer, CardServices{}, parent)
{
}

Controller::Controller(platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
                       TextRecognizer &recognizer, const CardServices &card, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, platform, bridge, capture, recognizer, card))
{
}

Controller::~Controller() = default;

void Controller::setOpenSettings(std::function<void()> openSettings)
{
    // An empty function is replaced by one that does nothing, so the stored callback can be called
    // without a test.
    d->openSettings = openSettings ? std::move(openSettings) : [] {};
}

void Controller::setOnBusyChange(std::function<void(bool)> onBusyChange)
{
    d->onBusyChange = onBusyChange ? std::move(onBusyChange) : [](bool) {};
}

void Controller::setSleeper(Clock::Sleeper sleep)
{
    d->sleep = std::move(sleep);
}

ReviewPanelController &Controller::panel()
{
    return d->panel;
}

bool Controller::isCapturing() const
{
    return d->capturing;
}

quint64 Controller::generation() const
{
    return d->generation;
}

// Splitting --------------------------------------------------------------------------------

Controller::Split Controller::splitWhitespace(const QString &text)
{
    // All grapheme boundaries, including 0 and the end. For "  hi\n" they are 0 to 5; `first`
    // stops at 2 and `last` at 4, giving two spaces, "hi" and the line break.
    QList<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.position(); at >= 0; at = finder.toNextBoundary())
        bounds.append(at);
    if (bounds.size() < 2)
        return {QString(), text, QString()};

    qsizetype first = 0; // index into bounds where the core starts
    while (first + 1 < bounds.size()
           && isWhitespaceCluster(QStringView(text).sliced(bounds[first], bounds[first + 1] - bounds[first])))
        ++first;
    qsizetype last = bounds.size() - 1; // index into bounds where the core ends
    // Stopping at `first` matters for text of whitespace alone: `first` has then reached the end,
    // so everything is leading and both core and trailing are empty.
    while (last > first && isWhitespaceCluster(QStringView(text).sliced(bounds[last - 1], bounds[last] - bounds[last - 1])))
        --last;

    const qsizetype coreStart = bounds[first];
    const qsizetype coreEnd = bounds[last];
    return {text.left(coreStart), text.mid(coreStart, coreEnd - coreStart), text.mid(coreEnd)};
}

Controller::ErrorPresentation Controller::presentRequestError(const AIError &error)
{
    ErrorPresentation p;
    if (const auto *e = std::get_if<RewriteError>(&error)) {
        p.message = e->errorDescription();
        switch (e->kind()) {
        case RewriteError::Kind::MissingKey:
        case RewriteError::Kind::MissingModel:
        case RewriteError::Kind::BadEndpoint:
        case RewriteError::Kind::Redirected:
            p.offerSettings = true;
            break;
        case RewriteError::Kind::Http:
            p.offerSettings = e->code() == 400 || e->code() == 401 || e->code() == 403 || e->code() == 404
                || e->code() == 422;
            break;
        case RewriteError::Kind::TooLong:
        case RewriteError::Kind::NoChange:
        case RewriteError::Kind::BadResponse:
            p.offerSettings = false;
            break;
        }
    } else if (const auto *t = std::get_if<TransportError>(&error)) {
        p.message = t->message();
    } else {
        p.message = describe(error);
    }
    p.canRetry = !p.offerSettings;
    return p;
}

// Runs -------------------------------------------------------------------------------------

void Controller::runForFrontmost(std::chrono::steady_clock::time_point triggered)
{
    const auto app = d->platform.workspace->frontmostApplication();
    const std::optional<bool> editable = app ? FocusedField::focusIsEditable(*d->platform.accessibility, *app) : std::nullopt;
    if (editable.value_or(false))
        run(RewriteMode::translate(Preferences::translateTarget()), triggered);
    else
        run(RewriteMode::read(Preferences::screenshotTarget(), false), triggered);
}

void Controller::run(const RewriteMode &mode)
{
    // The wait before reading counts from the trigger: the lookups below and in the task
    // run inside it, not before it.
    start(mode, d->sleep(settleDelay));
}

void Controller::run(const RewriteMode &mode, std::chrono::steady_clock::time_point triggered)
{
    using namespace std::chrono;
    // Whole milliseconds gone, rounded down: the read never comes early.
    const milliseconds gone = duration_cast<milliseconds>(steady_clock::now() - triggered);
    start(mode, d->sleep(std::max(settleDelay - gone, milliseconds(0))));
}

void Controller::start(const RewriteMode &mode, QCoro::Task<void> settle)
{
    CaretLog::note(QStringLiteral("shortcut pressed (#%1)").arg(d->generation + 1));
    const quint64 g = ++d->generation;
    d->request.reset();
    d->panel.close(false);
    const std::optional<platform::RunningApplication> app = d->platform.workspace->frontmostApplication();
    ReviewPanelController::Actions actions = d->cardActions(mode, app);

    platform::Accessibility &accessibility = *d->platform.accessibility;
    if (!accessibility.hasService()) {
        // Nothing to grant on a desktop without an accessibility bus; Copy still reads.
        CaretLog::note(shortcutNote(g, QStringLiteral("no accessibility bus in this session, reading through Copy")));
    } else if (!accessibility.isProcessTrusted()) {
        d->askForAccess(mode, std::move(actions), PlatformTexts::text(PlatformTexts::Id::accessibilityNeeded), [](Private &p) {
            p.platform.accessibility->requestTrust();
            p.bridge.openAccessibilitySettings();
        });
        return;
    }

    Private::runTask(QPointer<Controller>(this), mode, g, app, std::move(actions), std::move(settle));
}

ReviewPanelController::Actions Controller::Private::cardActions(const RewriteMode &mode,
                                                                std::optional<platform::RunningApplication> app)
{
    const QPointer<Controller> self(q);
    ReviewPanelController::Actions actions;
    actions.replace = [self, app, mode](const QString &text) {
        if (!self)
            return;
        Private &d = *self->d;
        // A screenshot's text has nowhere to go back to.
        if (mode.isScreenshot()) {
            d.panel.close(true);
            return;
        }
        const QString source = d.request ? d.request->leading + d.request->core + d.request->trailing : QString();
        d.panel.close(false);
        if (app)
            d.platform.workspace->activate(*app);
        replaceOnceFront(self, mode, app, source, text);
    };
    actions.openSettings = [self] {
        if (!self)
            return;
        self->d->panel.close(true);
        self->d->openSettings();
    };
    actions.retry = [self] {
        if (self)
            self->d->rerun(std::nullopt);
    };
    // The language chosen becomes the target of its kind: reading (selections and
    // screenshots) or translating.
    actions.changeLanguage = [self, mode](const TranslateLanguage &language) {
        if (!self)
            return;
        if (mode.isRead()) {
            Preferences::setScreenshotTarget(language.code);
            self->d->rerun(RewriteMode::read(language, mode.isScreenshot()));
        } else {
            Preferences::setTranslateTarget(language.code);
            self->d->rerun(RewriteMode::translate(language));
        }
    };
    return actions;
}

void Controller::Private::askForAccess(const RewriteMode &mode, ReviewPanelController::Actions actions, const QString &message,
                                       std::function<void(Private &)> grant)
{
    actions.openSettings = [self = QPointer<Controller>(q), grant = std::move(grant)] {
        if (!self)
            return;
        self->d->panel.close(true);
        grant(*self->d);
    };
    panel.show(mode, std::move(actions), std::nullopt);
    panel.showError(message, true, false, L::grantAccessTitle());
}

std::optional<QRectF> Controller::Private::findAnchor(const std::optional<platform::RunningApplication> &app)
{
    // Asked on this thread, which waits (bounded by the field's messaging timeouts): the
    // accessibility backend must not have the GUI thread dispatching its connections
    // while it moves them to its own thread.
    if (!app || !platform.accessibility->isProcessTrusted())
        return std::nullopt;
    // Where toolkits only know positions within their own window, the selection's place
    // on screen is unknown, unless the application is an X client (on Xwayland).
    if (!platform.accessibility->positionsAreOnScreen()) {
        const std::optional<platform::FocusedWindow> window = platform.focusLocator
            ? platform.focusLocator->focusedWindow()
            : std::nullopt;
        if (!window || window->pid != app->pid || !window->isX11Client.value_or(false))
            return std::nullopt;
    }
    const std::optional<FocusedField> field = FocusedField::current(*platform.accessibility, *platform.screens, *app);
    if (field && field->hasSelection)
        return field->caretRect;
    // Read-only text (a terminal, a page, a label): the card goes beside its selection too.
    if (!field)
        return FocusedField::readingSelectionLines(*platform.accessibility, *platform.screens, *app);
    return std::nullopt;
}

QCoro::Task<void> Controller::Private::runTask(QPointer<Controller> self, RewriteMode mode, quint64 g,
                                               std::optional<platform::RunningApplication> app,
                                               ReviewPanelController::Actions actions, QCoro::Task<void> settle)
{
    // The anchor is found and the keyring answers while `settle` runs: the read still
    // comes 80 ms or more after the trigger, without those lookups on top.
    const std::optional<QRectF> anchor = self->d->findAnchor(app);
    const AIResult<AIClient> client = co_await Preferences::clientTask();
    if (!self || !self->d->isCurrent(g))
        co_return;
    Private *d = self->d.get();
    if (!client.ok()) {
        d->panel.show(mode, actions, anchor);
        d->panel.showError(RewriteError::badEndpoint().errorDescription(), true, false, L::openSettingsTitle());
        co_return;
    }
    if (client.value().apiKey.isEmpty() && client.value().needsKey()) {
        d->panel.show(mode, actions, anchor);
        d->panel.showError(RewriteError::missingKey().errorDescription(), true, false, L::openSettingsTitle());
        co_return;
    }
    // The handshake with the service overlaps the read; the text goes nowhere before it.
    client.value().connectAhead();

    const std::optional<QString> text = co_await readSelection(self, g, std::move(settle));
    if (!self || !self->d->isCurrent(g))
        co_return;
    d = self->d.get();

    if (!text || TextUtil::trimmed(*text).isEmpty()) {
        d->panel.show(mode, std::move(actions), anchor);
        d->panel.showError(L::selectTextFirst(), false, false, L::openSettingsTitle());
        co_return;
    }

    const Split split = splitWhitespace(*text);
    d->request = Request{split.leading, split.core, split.trailing, client.value()};
    d->request->client.sleep = d->sleep;

    const RewriteMode asked = mode;
    const bool switched = mode.isRead() && isChineseTarget(mode.language()) && ScreenText::isMostlyChinese(split.core);
    if (switched)
        mode = RewriteMode::read(Languages::language(QStringLiteral("EN")), false);

    // The request leaves before the card is drawn, and the card waits until it is on its
    // way: the network thread needs this thread to hand it over, and drawing takes
    // milliseconds. Its answer, even one that needed no network, is shown only once the
    // card is up.
    auto handedOver = std::make_shared<QTimer>();
    handedOver->setSingleShot(true);
    handedOver->setTimerType(Qt::PreciseTimer);
    handedOver->start(cardWaitLimit);
    auto shown = std::make_shared<QString>();
    QCoro::Task<AIResult<QString>> sent = d->send(mode, g, shown, [later = std::weak_ptr<QTimer>(handedOver)] {
        if (const std::shared_ptr<QTimer> timer = later.lock())
            timer->start(0);
    });
    Request request = *d->request;
    if (!sent.isReady())
        co_await *handedOver; // (a timer that has already fired is not waited for)
    if (self && self->d->isCurrent(g)) {
        self->d->panel.show(asked, std::move(actions), anchor);
        if (switched)
            self->d->panel.showLoading(mode);
    }
    co_await showAnswer(self, mode, g, std::move(request), std::move(sent), shown);
}

QCoro::Task<void> Controller::Private::replaceOnceFront(QPointer<Controller> self, RewriteMode mode,
                                                       std::optional<platform::RunningApplication> app, QString source, QString text)
{
    using namespace std::chrono_literals;
    for (int tries = 0; app && self && tries < 50; ++tries) {
        const std::optional<platform::RunningApplication> front = self->d->platform.workspace->frontmostApplication();
        if (front && front->pid == app->pid)
            break;
        co_await self->d->sleep(20ms);
    }
    if (!self)
        co_return;
    // The bridge outlives the run; it guards its own suspended tasks.
    const TextBridge::ReplaceOutcome outcome = co_await self->d->bridge.replaceSelection(source, text);
    if (!self || outcome.replaced() || outcome.failure == TextBridge::ReplaceOutcome::Failure::none)
        co_return;
    Private &d = *self->d;
    // A newer run's card is not taken over.
    if (d.panel.isVisible())
        co_return;
    const QString why = outcome.failure == TextBridge::ReplaceOutcome::Failure::editedOtherwise ? L::replaceWentOtherwise()
                                                                                                : L::replaceImpossible();
    CaretLog::note(QStringLiteral("replace: nothing replaced, the card offers Copy"));
    d.panel.show(mode, d.cardActions(mode, app), d.findAnchor(app));
    d.panel.showError(why, false, false, QString(), text, true);
}

QCoro::Task<std::optional<QString>> Controller::Private::readSelection(QPointer<Controller> self, quint64 g,
                                                                       QCoro::Task<void> settle)
{
    CaretLog::note(shortcutNote(g, QStringLiteral("reading the selection")));
    co_await settle;
    if (!self)
        co_return std::nullopt;

    // The shortcut's own keys are let go before the read, or a Copy would arrive with them.
    QElapsedTimer waited;
    waited.start();
    const platform::ModifierState *modifiers = self->d->platform.modifiers.get();
    for (int polls = 0; modifiers && (modifiers->currentModifiers() & heldModifiers)
         && polls * modifierPoll < modifierWaitLimit && std::chrono::milliseconds(waited.elapsed()) < modifierWaitLimit;
         ++polls) {
        co_await self->d->sleep(modifierPoll);
        if (!self)
            co_return std::nullopt;
        modifiers = self->d->platform.modifiers.get();
    }

    std::optional<QString> text = co_await self->d->bridge.selectedText();
    if (!self)
        co_return std::nullopt;
    if ((!text || TextUtil::trimmed(*text).isEmpty()) && self->d->isCurrent(g)) {
        co_await self->d->sleep(secondReadDelay);
        if (!self)
            co_return std::nullopt;
        text = co_await self->d->bridge.selectedText();
        if (!self)
            co_return std::nullopt;
    }
    CaretLog::note(shortcutNote(g, text ? QStringLiteral("%1 characters").arg(TextUtil::graphemeCount(*text))
                                        : QStringLiteral("nothing")));
    co_return text;
}

QCoro::Task<AIResult<QString>> Controller::Private::send(const RewriteMode &mode, quint64 g, std::shared_ptr<QString> shown,
                                                      std::function<void()> onWritten)
{
    lastMode = mode;
    onBusyChange(true);
    const QPointer<Controller> self(q);
    const Request asked = *request;
    auto onText = [self, g, mode, asked, shown](const QString &soFar) {
        // A newer run, Try Again or another language: this answer is no longer wanted.
        if (!self || !self->d->isCurrent(g))
            return false;
        *shown = soFar;
        ReviewPanelController &panel = self->d->panel;
        // Until the card is up the pieces only collect; the next one is drawn.
        if (panel.isVisible()) {
            if (mode.isRead())
                panel.showPartial(soFar, asked.core);
            else
                panel.showPartial(asked.leading + soFar, std::nullopt);
        }
        return true;
    };
    // A request superseded by a new run goes on to its end (its answer still counts as a
    // use); only Try Again and a language change stop it.
    inFlight = std::make_shared<AIClient::Cancel>();
    return request->client.rewrite(request->core, mode, std::move(onWritten), std::move(onText), inFlight);
}

QCoro::Task<void> Controller::Private::rewrite(QPointer<Controller> self, RewriteMode mode, quint64 g)
{
    if (!self || !self->d->request)
        co_return;
    auto shown = std::make_shared<QString>();
    QCoro::Task<AIResult<QString>> sent = self->d->send(mode, g, shown);
    co_await showAnswer(self, mode, g, *self->d->request, std::move(sent), shown);
}

QCoro::Task<void> Controller::Private::showAnswer(QPointer<Controller> self, RewriteMode mode, quint64 g, Request request,
                                                  QCoro::Task<AIResult<QString>> sent, std::shared_ptr<QString> shown)
{
    const AIResult<QString> answer = co_await sent;
    if (answer.ok())
        UsageStats::recordUse();
    if (!self)
        co_return;
    Private *d = self->d.get();

    if (d->isCurrent(g) && d->panel.isVisible()) {
        if (answer.ok()) {
            if (mode.isRead())
                d->panel.showResult(answer.value(), request.core);
            else
                d->panel.showResult(request.leading + answer.value() + request.trailing, std::nullopt);
        } else {
            const ErrorPresentation p = presentRequestError(answer.error());
            // A stream cut short keeps what it had shown beside the message.
            const bool cutShort = std::holds_alternative<TransportError>(answer.error());
            d->panel.showError(p.message, p.offerSettings, p.canRetry, L::openSettingsTitle(), cutShort && shown ? *shown : QString());
        }
    }
    if (d->isCurrent(g))
        d->onBusyChange(false);
    Q_EMIT self->requestFinished(g);
}

void Controller::Private::rerun(std::optional<RewriteMode> mode)
{
    if (!request)
        return;
    const quint64 g = ++generation;
    // The answer under way stops here, before the card shows anything of the new one.
    cancelRequest();
    if (!mode)
        mode = lastMode;
    if (!mode)
        return;
    panel.showLoading(*mode);
    rewrite(QPointer<Controller>(q), *mode, g);
}

// Screenshot runs --------------------------------------------------------------------------

void Controller::runScreenshot()
{
    if (d->capturing)
        return;
    const quint64 g = ++d->generation;
    d->request.reset();
    d->panel.close(false);
    const RewriteMode mode = RewriteMode::read(Preferences::screenshotTarget(), true);
    ReviewPanelController::Actions actions = d->cardActions(mode, std::nullopt);

    if (!d->capture.isPermitted()) {
        d->capture.requestPermission();
        d->askForAccess(mode, std::move(actions), PlatformTexts::text(PlatformTexts::Id::screenRecordingNeeded),
                        [](Private &p) { p.capture.openPermissionSettings(); });
        return;
    }

    // Set before the settings are read (the keyring answers later), so a second press
    // meanwhile starts nothing either.
    d->capturing = true;
    Private::screenshotTask(QPointer<Controller>(this), mode, g, std::move(actions));
}

QCoro::Task<void> Controller::Private::screenshotTask(QPointer<Controller> self, RewriteMode mode, quint64 g,
                                                      ReviewPanelController::Actions actions)
{
    const AIResult<AIClient> client = co_await Preferences::clientTask();
    if (!self)
        co_return;
    Private *d = self->d.get();
    if (!client.ok() || (client.value().apiKey.isEmpty() && client.value().needsKey())) {
        d->capturing = false;
        if (!d->isCurrent(g))
            co_return;
        d->panel.show(mode, std::move(actions), std::nullopt);
        const RewriteError error = client.ok() ? RewriteError::missingKey() : RewriteError::badEndpoint();
        d->panel.showError(error.errorDescription(), true, false, L::openSettingsTitle());
        co_return;
    }

    const std::optional<QImage> image = co_await d->capture.captureRegion();
    if (!self)
        co_return;
    d = self->d.get();
    d->capturing = false;
    if (!image || !d->isCurrent(g))
        co_return;

    d->panel.show(mode, std::move(actions), std::nullopt);
    const ScreenText::Recognition recognition = co_await d->recognizer.recognize(*image);
    if (!self)
        co_return;
    d = self->d.get();
    if (const auto *error = std::get_if<ScreenText::RecognitionError>(&recognition)) {
        CaretLog::note(QStringLiteral("screenshot #%1: recognition failed: %2").arg(g).arg(error->detail));
        if (d->isCurrent(g))
            d->panel.showError(L::recognitionFailed(), false, false, L::openSettingsTitle());
        co_return;
    }

    const QString text = TextUtil::trimmed(std::get<QString>(recognition));
    if (!d->isCurrent(g))
        co_return;
    if (text.isEmpty()) {
        d->panel.showError(L::noTextInScreenshot(), false, false, L::openSettingsTitle());
        co_return;
    }

    if (isChineseTarget(mode.language()) && ScreenText::isMostlyChinese(text)) {
        mode = RewriteMode::read(Languages::language(QStringLiteral("EN")), true);
        d->panel.showLoading(mode);
    }
    d->request = Request{QString(), text, QString(), client.value()};
    d->request->client.sleep = d->sleep;
    co_await rewrite(self, mode, g);
}
