// How fast a selection is read from mousepad: through accessibility (median of 20 reads,
// budget 30 ms) and through Copy (keystroke to text, budget 150 ms after the application
// answers). Prints its figures; run it inside a desktop session:
//   tests/desktop/session.sh build/bench/selection/bench_selection

#include "figures.h"
#include "platform/platform.h"
#include "composition/composition.h"
#include "processrun.h"
#include "text/textbridge.h"

#include <QApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// The verdict compares only the median with the budget, and strictly: a median of exactly 30
// against a budget of 30 prints OVER. A budget of 0 or less means there is none and prints "-".
void print(const char *what, const Stats &s, double budget, qsizetype n)
{
    std::printf("%-44s median %7.2f ms  min %7.2f  max %7.2f  (n=%lld, budget %.0f ms: %s)\n", what, s.median, s.min, s.max,
                static_cast<long long>(n), budget, budget <= 0 ? "-" : (s.median < budget ? "ok" : "OVER"));
}

class Mousepad
{
public:
    // Blocks until the editor has started and its window has been searched for and activated, so
    // keys sent afterwards have a target. Failure is not reported here; callers must check ok()
    // before going on.
    Mousepad(const QString &file, bool accessible)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!accessible) {
            // These two settings keep GTK from loading its accessibility bridge, so this copy of
            // the editor does not offer its text on the accessibility bus.
            env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
            env.remove(QStringLiteral("GTK_MODULES"));
        }
        m_process.setProcessEnvironment(env);
        // Without --disable-server the file could be handed to an editor already running. The
        // process started here would then own no window, and the search by process id below would
        // fail.
        m_process.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file});
        m_process.waitForStarted(5000);
        // The search prints one window id per line and the first is kept. With no output, value(0)
        // yields an empty array, which is what ok() tests.
        m_window = runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--pid"), QString::number(m_process.processId())})
                       .out.split('\n')
                       .value(0)
                       .trimmed();
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    }
    // Asks the editor to quit and kills it only if it is still running after 3 s. The scopes in
    // main() rely on this to end one editor before the next starts.
    ~Mousepad()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool ok() const { return !m_window.isEmpty(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_window;
};

void selectFirstWord()
{
    // No window is named, so the keys go to whichever window has the focus; the constructor must
    // have activated the editor first. Moving to the start of the document makes the selection
    // "Benchmark", the word each read is checked against.
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Home"),
                                    QStringLiteral("shift+ctrl+Right")});
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.txt"));
    {
        // The inner scope closes the file, which flushes the text to disk before an editor opens
        // it.
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        QByteArray text = "Benchmark selection reading\n";
        for (int i = 0; i < 200; ++i)
            text += "A line of ordinary text to give the document some body, line " + QByteArray::number(i) + "\n";
        f.write(text);
    }
    Composition root;
    platform::Platform *services = &root.platform();
    if (!services->keys->canPostKeys()) {
        std::fprintf(stderr, "bench_selection: no X display\n");
        return 1;
    }
    TextBridge &bridge = root.bridge();
    const int rounds = 20;
    // Shared by both halves. A Copy round makes two checks, so the total can reach 20 + 2 * 20 =
    // 60.
    int failures = 0;

    {
        Mousepad mousepad(file, true);
        if (!mousepad.ok())
            return 1;
        selectFirstWord();
        // Until the application has told the bus about the selection.
        QDeadlineTimer ready(10000);
        // If the selection does not appear within 10 s, the loop simply ends and the reads below
        // count as failures.
        while (!ready.hasExpired() && bridge.accessibilitySelectedText() != QStringLiteral("Benchmark"))
            QThread::msleep(20);
        QList<double> samples;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            // waitFor() runs an event loop until the coroutine finishes, so the GUI thread keeps
            // dispatching during the read.
            const std::optional<QString> text = QCoro::waitFor(bridge.selectedText());
            samples << t.nsecsElapsed() / 1e6;
            // An empty optional compares unequal to the word, so a read without text is a failure
            // too. Its time is already among the samples.
            if (text != QStringLiteral("Benchmark")) {
                ++failures;
                std::printf("accessibility read %d gave \"%s\"\n", i, qPrintable(text.value_or(QStringLiteral("(none)"))));
            }
        }
        print("selectedText() through accessibility", stats(samples), 30, samples.size());

        // An application that stopped answering costs the messaging timeouts, no more.
        ::kill(pid_t(mousepad.pid()), SIGSTOP);
        QList<double> stalled;
        // Only the time matters here, so the returned text is not checked.
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            bridge.accessibilitySelectedText();
            stalled << t.nsecsElapsed() / 1e6;
        }
        ::kill(pid_t(mousepad.pid()), SIGCONT);
        // The editor has to be resumed before its destructor runs, because a stopped process does
        // not act on a request to terminate.
        print("accessibility read, application stopped", stats(stalled), 0, stalled.size());
        // BENCH_VERBOSE=1: every sample, and the same read made with the GUI thread blocked
        // (it then dispatches nothing of the accessibility connections) for comparison.
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) {
            for (double v : samples)
                std::printf(" %.1f", v);
            std::printf("\n");
            QList<double> direct;
            for (int i = 0; i < rounds; ++i) {
                QElapsedTimer t;
                t.start();
                bridge.accessibilitySelectedText();
                direct << t.nsecsElapsed() / 1e6;
            }
            for (double v : direct)
                std::printf(" %.1f", v);
            std::printf(" (blocking)\n");
        }
    }

    {
        Mousepad mousepad(file, false);
        if (!mousepad.ok())
            return 1;
        selectFirstWord();
        QList<double> whole, answer, keyToText;
        for (int i = 0; i < rounds; ++i) {
            // The whole round trip as a read makes it: snapshot, Ctrl+C, wait, text, restore.
            QElapsedTimer t;
            t.start();
            const std::optional<QString> text = QCoro::waitFor(bridge.copySelection(1.0));
            whole << t.nsecsElapsed() / 1e6;
            if (text != QStringLiteral("Benchmark")) {
                ++failures;
                std::printf("copy read %d gave \"%s\"\n", i, qPrintable(text.value_or(QStringLiteral("(none)"))));
            }

            // The same keystroke, split: the application's answer, then our part.
            const qint64 before = services->pasteboard->changeCount();
            QElapsedTimer k;
            k.start();
            // The change count was taken before this keystroke, so even an immediate answer is
            // noticed.
            bridge.postShortcut(platform::KeyCode::C);
            QDeadlineTimer deadline(1000);
            // Events are processed while waiting, for at most 1 s a round.
            while (services->pasteboard->changeCount() == before && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const double answered = k.nsecsElapsed() / 1e6;
            const std::optional<QString> copied = TextBridge::textFromPasteboard(*services->pasteboard);
            // Read from the same timer as the line above, so the difference is our part alone:
            // 12.0 ms answered and 12.4 ms done gives 0.4 ms.
            const double done = k.nsecsElapsed() / 1e6;
            if (copied != QStringLiteral("Benchmark")) {
                ++failures;
                std::printf("split copy %d gave \"%s\"\n", i, qPrintable(copied.value_or(QStringLiteral("(none)"))));
            }
            answer << answered;
            keyToText << done - answered;
        }
        print("copySelection(1.0), whole round trip", stats(whole), 0, whole.size());
        print("Copy: keystroke to clipboard change (app)", stats(answer), 0, answer.size());
        // Only this part is held to the budget; the application's own answer time is printed
        // without a verdict.
        print("Copy: clipboard change to text (ours)", stats(keyToText), 150, keyToText.size());
    }
    if (failures)
        std::printf("%d reads gave the wrong text\n", failures);
    // The exit status reflects wrong text only; a median over budget still exits with 0.
    return failures ? 1 : 0;
}
