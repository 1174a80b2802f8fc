// One run's own costs against mousepad and a local HTTPS service: trigger to the request
// on the wire with the selection read through accessibility (budget: the 80 ms settle
// wait + 20 ms), and answer to the card painted (budget 16 ms, one frame). Prints its
// figures; run it inside a desktop session, X11 or Wayland:
//   tests/desktop/session.sh build/bench/run/bench_run
//   TAVRIN_DESKTOP=sway tests/desktop/session.sh build/bench/run/bench_run

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/caretlog.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "figures.h"
#include "platform/platform.h"
#include "composition/composition.h"
#include "processrun.h"
#include "run/controller.h"
#include "run/screentext.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/secretstore.h"
#include "testenvironment.h"
#include "testtls.h"
#include "text/textbridge.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

// Completes at once without an image, so no overlay can come up over the editor.
class NoCapture final : public RegionCapture
{
public:
    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    QCoro::Task<std::optional<QImage>> captureRegion() override { co_return std::nullopt; }
};

// Completes at once with an empty text, so no recogniser has to be started.
class NoRecognizer final : public TextRecognizer
{
public:
    QCoro::Task<ScreenText::Recognition> recognize(QImage) override { co_return QString(); }
};

/// Waits in the event loop proper (QTest::qWaitFor sleeps between its looks, which would
/// keep the GUI thread from dispatching and bend the figures).
bool waitInLoop(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    // The precise 1 ms look bounds how late the condition is noticed. The marks are taken where
    // things happen, so the delay of this look does not enter the figures.
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    // Asked once more because the loop also ends on the timeout; this tells the two apart.
    return done();
}

// A budget of 0 marks a figure that is shown but not judged. Otherwise the median decides, and one
// equal to the budget is still ok.
void print(const char *what, const Stats &s, double budget, qsizetype n)
{
    std::printf("%-48s median %7.2f ms  min %7.2f  max %7.2f  (n=%lld, budget %s)\n", what, s.median, s.min, s.max,
                static_cast<long long>(n),
                budget <= 0 ? "-" : qPrintable(QStringLiteral("%1 ms: %2").arg(budget).arg(s.median <= budget ? "ok" : "OVER")));
}

/// Notes when the result text of the card has been painted (the paint pass, flush included).
class PaintWatch final : public QObject
{
public:
    // Borrowed from main(), which sets it before the filter is installed.
    QElapsedTimer *clock = nullptr;
    // Empty until the awaited paint is over; main() waits for it to be filled.
    std::optional<qint64> paintedAt;
    // Set for each round and cleared by the first matching paint, so that later repaints do not
    // move the mark.
    bool armed = false;
    // Until the model has a result, paints belong to the loading card and are passed over.
    bool resultShown = false;

protected:
    // Installed on the application, so it sees the events of its widgets before they do. It only
    // watches: returning false lets each event go on to its receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && resultShown && event->type() == QEvent::Paint && watched->objectName() == QLatin1String("resultText")) {
            armed = false;
            // Runs once the current paint pass has finished.
            QTimer::singleShot(0, this, [this] { paintedAt = clock->nsecsElapsed(); });
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestEnvironment env;
    SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en"));
    TestTls::trustInThisProcess();
    // The service answers from a thread of its own, as a remote one would: the GUI thread's
    // work on the loading card must not delay when a request counts as arrived.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> requestAtNs{-1};
    std::atomic<int> requestCount{0};
    std::atomic<bool> requestHadText{false};
    auto service = std::make_unique<FakeAIServerThread>([&](FakeAIServer &server) {
        server.setDefaultReply(FakeAIServer::chatAnswer(QStringLiteral("Banc d'essai")));
        QObject::connect(&server, &FakeAIServer::requestReceived, &server, [&, at = &server] {
            requestAtNs = clock.nsecsElapsed();
            requestHadText = at->requests().constLast().body.contains("Benchmark");
            ++requestCount;
        });
    });
    if (!service->isListening())
        return 1;
    Preferences::setProvider(Provider::OpenAICompatible);
    Preferences::setOpenAIBaseURL(service->baseUrl().toString());
    Preferences::setModel(QStringLiteral("bench-model"), Provider::OpenAICompatible);
    auto secrets = std::make_shared<MemorySecretStore>();
    secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), QStringLiteral("sk-bench"));
    Composition::Parts parts;
    parts.secrets = secrets;
    parts.capture = std::make_unique<NoCapture>();
    parts.recognizer = std::make_unique<NoRecognizer>();
    Composition root(std::move(parts));
    platform::Platform &services = root.platform();
    if (!(services.accessibility->isProcessTrusted() || services.accessibility->requestTrust())) {
        std::fprintf(stderr, "bench_run: no X display or no accessibility bus\n");
        return 1;
    }
    TextBridge &bridge = root.bridge();
    Controller &controller = root.controller();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.txt"));
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write("Benchmark selection reading\nA second line of ordinary text.\n");
    }
    QProcess mousepad;
    mousepad.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file});
    mousepad.waitForStarted(5000);
    // On X11 the window is activated and the word selected with keys; a Wayland client
    // cannot be activated from outside: the compositor gave it the focus when it mapped,
    // and the word is selected over the accessibility bus as a screen reader would.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    std::function<void()> activate = [] {};
    if (wayland) {
        const bool selected = QTest::qWaitFor([&] {
            const auto field = TextBridge::element(*services.accessibility->application(mousepad.processId()), platform::ax::FocusedUIElement);
            return field && (**field).setAttributeValue(platform::ax::SelectedTextRange, platform::TextRange{0, 9});
        }, 30000);
        if (!selected) {
            std::fprintf(stderr, "bench_run: mousepad's text field is not on the accessibility bus\n");
            return 1;
        }
    } else {
        const QByteArray window = runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                                         QStringLiteral("--pid"), QString::number(mousepad.processId())})
                                      .out.split('\n').value(0).trimmed();
        activate = [window] {
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        };
        activate();
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Home"),
                                               QStringLiteral("shift+ctrl+Right")});
    }
    if (!QTest::qWaitFor([&] { return bridge.accessibilitySelectedText() == QStringLiteral("Benchmark"); }, 10000)) {
        std::fprintf(stderr, "bench_run: mousepad's selection is not on the accessibility bus\n");
        return 1;
    }

    // When each note of the selection log is made; notes may come from the reading thread.
    QMutex notesMutex;
    QList<QPair<qint64, QString>> notes;
    CaretLog::Capture selectionLog([&](const QString &note) {
        QMutexLocker lock(&notesMutex);
        notes.append({clock.nsecsElapsed(), note});
    });
    SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true);
    std::optional<qint64> resultAt;
    PaintWatch paint;
    paint.clock = &clock;
    app.installEventFilter(&paint);
    ReviewModel &model = controller.panel().model();
    QObject::connect(&model, &ReviewModel::stateChanged, [&] {
        if (model.state().isResult()) {
            resultAt = clock.nsecsElapsed();
            paint.resultShown = true;
        }
    });

    const int rounds = 15;
    QList<double> toRequest, toResult, toPainted, toRead, readTook;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        activate();
        requestAtNs = -1;
        resultAt.reset();
        paint.paintedAt.reset();
        paint.resultShown = false;
        paint.armed = true;
        const qint64 start = clock.nsecsElapsed();
        controller.run(RewriteMode::translate(Languages::language(QStringLiteral("FR"))));
        if (!waitInLoop([&] { return paint.paintedAt.has_value(); }, 10000) || requestAtNs < 0 || !resultAt) {
            ++failures;
            paint.armed = false;
            continue;
        }
        if (!requestHadText)
            ++failures;
        const std::optional<qint64> requestAt = requestAtNs.load();
        toRequest << (*requestAt - start) / 1e6;
        std::optional<qint64> readStart, readEnd;
        QList<QPair<qint64, QString>> roundNotes;
        {
            QMutexLocker lock(&notesMutex);
            roundNotes = std::exchange(notes, {});
        }
        for (const auto &[at, note] : std::as_const(roundNotes)) {
            if (note.endsWith(QLatin1String(": reading the selection")))
                readStart = at;
            else if (note.endsWith(QLatin1String(" characters")))
                readEnd = at;
        }
        if (readStart && readEnd) {
            toRead << (*readStart - start) / 1e6;
            readTook << (*readEnd - *readStart) / 1e6;
        }
        toResult << (*resultAt - *requestAt) / 1e6;
        toPainted << (*paint.paintedAt - *resultAt) / 1e6;
        controller.panel().close(false);
        QTest::qWait(50); // let the editor take the focus back between rounds
    }

    // The AI client alone, no card on screen: where the time after the read goes.
    QList<double> clientAlone;
    const AIResult<AIClient> client = Preferences::client();
    for (int i = 0; client.ok() && i < rounds; ++i) {
        requestAtNs = -1;
        const qint64 start = clock.nsecsElapsed();
        auto answer = client.value().rewrite(QStringLiteral("Benchmark"), RewriteMode::translate(Languages::language(QStringLiteral("FR"))));
        if (!waitInLoop([&] { return requestAtNs >= 0; }, 10000))
            break;
        clientAlone << (requestAtNs - start) / 1e6;
        QCoro::waitFor(std::move(answer));
    }

    print("trigger to request on the wire (accessibility)", stats(toRequest), 100, toRequest.size());
    print("  of which: trigger to reading task", stats(toRead), 0, toRead.size());
    print("  of which: settle wait + selection read", stats(readTook), 0, readTook.size());
    print("  AI client alone: call to request on the wire", stats(clientAlone), 0, clientAlone.size());
    print("request received to answer in the card model", stats(toResult), 0, toResult.size());
    print("answer to card painted", stats(toPainted), 16, toPainted.size());
    if (failures)
        std::printf("%d rounds failed\n", failures);

    service.reset();
    mousepad.terminate();
    mousepad.waitForFinished(3000);
    return failures ? 1 : 0;
}
