// Screenshot translation's two costs: trigger to overlay on screen, and recognition by
// the warm recogniser against the tesseract command on the same pictures.
//   bench_ocr [--runs N] [--skip-overlay] [--two-screens] [--models chi_sim+eng] [--scale N] [--samples a,b]
//             [--show] [--keep DIR]
// --keep: the rendered samples are written to DIR as PNG files (to look at, or to try elsewhere).
// --two-screens: a 1.5x monitor left of a 1x primary one (changes the session's monitors).
// Needs a display for the overlay (tests/desktop/session.sh bench_ocr).
#include "desktoptools.h"
#include "platform/x11/x11screengrabber.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "textsamples.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

namespace {

// Shared by the tasks below. The stream buffers, so each of them flushes after its lines to show
// progress during long runs.
QTextStream out(stdout);

// Takes the upper of the two middle values for an even count, without averaging: 1, 2, 3, 10 gives
// 3. An empty list gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

/// Resident memory of a process in MiB, from /proc.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // /proc counts in KiB, so 204800 becomes 200 MiB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Gives the argument after the first occurrence of `name`; the fallback serves both when the name
// is absent and when nothing follows it.
QString option(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

QCoro::Task<void> overlayLatency(int runs)
{
    platform::x11::X11ScreenGrabber grabber;
    ScreenRegionCapture capture(grabber);
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // QCoro tasks start at once, so the capture is already under way here. The task is kept
        // and not awaited yet, because it has to stay open while the overlays are timed.
        auto task = capture.captureRegion();
        // Gives up after 10 s; such a round enters the figures at about 10,000 ms.
        co_await qCoro(&capture, &ScreenRegionCapture::overlaysShown, std::chrono::seconds(10));
        ms.append(timer.nsecsElapsed() / 1e6);
        // Cancelling and then awaiting the task makes sure one capture has ended before the next
        // begins on the same object, and before `capture` and `grabber` go out of scope.
        capture.cancel();
        co_await task;
    }
    // arg() fills the lowest-numbered marker first, so the screen count comes last in the chain
    // although it is printed first. The worst value needs at least one run; main asks for ten.
    out << QStringLiteral("overlay on %4 screen(s): trigger to every overlay painted, median %1 ms, worst %2 ms over %3 runs (budget 150 ms)\n")
               .arg(median(ms), 0, 'f', 1)
               .arg(*std::max_element(ms.begin(), ms.end()), 0, 'f', 1)
               .arg(runs)
               .arg(QGuiApplication::screens().size());
    out.flush();
}

// Times the same picture twice: with a client that has done nothing yet, and with one told to warm
// up a second earlier, as happens while the user drags out a region.
QCoro::Task<void> coldStart()
{
    const QImage image = TextSamples::render(TextSamples::named(QStringLiteral("chinese-24")));
    QElapsedTimer timer;
    {
        // The scope ends the cold client before the second one is made, so the two never run side
        // by side.
        RecognizerClient cold;
        timer.start();
        co_await cold.recognize(image);
    }
    const double coldMs = timer.nsecsElapsed() / 1e6;
    RecognizerClient warmed;
    warmed.warmUp();
    // About as long as a drag over the screen takes.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
    // Restarted after the pause, so the second figure holds only what the user would still wait
    // for once the region is chosen.
    timer.restart();
    co_await warmed.recognize(image);
    out << QStringLiteral("first recognition (chinese-24): %1 ms from a cold start, %2 ms when warmed up as the overlay shows\n")
               .arg(coldMs, 0, 'f', 0)
               .arg(timer.nsecsElapsed() / 1e6, 0, 'f', 0);
    out.flush();
}

// Returns the number of samples our recogniser read with at least one error. Each sample is timed
// with both recognisers and judged by the ratio of their medians.
QCoro::Task<int> recognition(const QStringList &args, int runs)
{
    QStringList recognizerArgs;
    const QString models = option(args, QStringLiteral("--models"), QStringLiteral("chi_sim+eng"));
    // The same models go to the tesseract command below, so both sides do comparable work; --scale
    // reaches our recogniser only.
    recognizerArgs << QStringLiteral("--models") << models;
    if (!option(args, QStringLiteral("--scale")).isEmpty())
        recognizerArgs << QStringLiteral("--scale") << option(args, QStringLiteral("--scale"));
    RecognizerClient client(RecognizerClient::defaultProgram(), recognizerArgs);
    QTemporaryDir temporary;
    const QString kept = option(args, QStringLiteral("--keep"));
    if (!kept.isEmpty())
        QDir().mkpath(kept);
    // The command needs the pictures as files. Without --keep they lie in the temporary directory
    // and vanish with it when this task ends.
    const QDir dir(kept.isEmpty() ? temporary.path() : kept);
    // Skipping empty parts turns a missing --samples into an empty list, which the loop reads as
    // "take them all".
    const QStringList only = option(args, QStringLiteral("--samples")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Warm up: the models load on the first image.
    co_await client.recognize(TextSamples::render(TextSamples::all().first()));
    out << QStringLiteral("recognition with %1 %2, median of %3 runs each:\n")
               .arg(models, recognizerArgs.contains(QStringLiteral("--scale")) ? QStringLiteral("at scale ") + option(args, QStringLiteral("--scale")) : QString())
               .arg(runs);
    out << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("sample"), -22)
               .arg(QStringLiteral("chars"), 6)
               .arg(QStringLiteral("ours ms"), 9)
               .arg(QStringLiteral("errors"), 7)
               .arg(QStringLiteral("command ms"), 11)
               .arg(QStringLiteral("errors"), 7)
               .arg(QStringLiteral("ratio"), 6);
    double oursTotal = 0, commandTotal = 0;
    double worst = 0;
    QString worstSample;
    int failed = 0;
    for (const TextSamples::Sample &sample : TextSamples::all()) {
        if (!only.isEmpty() && !only.contains(sample.name))
            continue;
        const QImage image = TextSamples::render(sample);
        const QString file = dir.filePath(sample.name + QStringLiteral(".png"));
        // Saved before any timer runs, so writing the file counts for neither side.
        image.save(file);
        QList<double> ours, command;
        QString oursText, commandText;
        // The two sides take turns within each run, so a slow spell of the machine tends to touch
        // both.
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            const ScreenText::Recognition r = co_await client.recognize(image);
            ours.append(timer.nsecsElapsed() / 1e6);
            if (const auto *text = std::get_if<QString>(&r))
                oursText = *text;
            else
                oursText = QStringLiteral("<error: %1>").arg(std::get<ScreenText::RecognitionError>(r).detail);

            QProcess p;
            timer.restart();
            // The timer already runs here: the command's figure includes starting its process,
            // which the warm client does not have to do again.
            p.start(QStringLiteral("tesseract"), {file, QStringLiteral("stdout"), QStringLiteral("-l"), models});
            p.waitForFinished(60000);
            command.append(timer.nsecsElapsed() / 1e6);
            commandText = QString::fromUtf8(p.readAllStandardOutput());
            if (p.exitCode() != 0 || p.exitStatus() != QProcess::NormalExit)
                commandText = QStringLiteral("<tesseract command failed>");
        }
        // Errors are counted on the text of the last run, while the times are medians over all
        // runs.
        const int oursErrors = TextSamples::errors(sample, oursText);
        const int commandErrors = TextSamples::errors(sample, commandText);
        // Adds one per sample however many errors it has: a sample with 7 errors still counts
        // once.
        failed += oursErrors > 0;
        oursTotal += median(ours);
        commandTotal += median(command);
        // Ours at 90 ms against 300 ms gives 0.30, within the budget of 0.5. A command median of
        // zero gives 0, so it can never become the worst sample.
        const double ratio = median(command) > 0 ? median(ours) / median(command) : 0;
        if (ratio > worst) {
            worst = ratio;
            worstSample = sample.name;
        }
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7\n")
                   .arg(sample.name, -22)
                   .arg(TextSamples::length(sample), 6)
                   .arg(median(ours), 9, 'f', 0)
                   .arg(oursErrors, 7)
                   .arg(median(command), 11, 'f', 0)
                   .arg(commandErrors, 7)
                   .arg(ratio, 6, 'f', 2);
        if (args.contains(QStringLiteral("--show")))
            out << QStringLiteral("    ours: %1\n    command: %2\n").arg(oursText, commandText.trimmed());
        out.flush();
    }
    // Has to be read while `client` is alive, since the recogniser's memory is looked up by its
    // process id.
    out << QStringLiteral("  memory: recogniser process %1 MiB resident while warm; this process %2 MiB\n")
               .arg(residentMiB(client.processId()), 0, 'f', 0)
               .arg(residentMiB(QCoreApplication::applicationPid()), 0, 'f', 0);
    out << QStringLiteral("  total: ours %1 ms, command %2 ms, ratio %3; worst sample %4 at %5 (budget 0.5 on each)\n")
               .arg(oursTotal, 0, 'f', 0)
               .arg(commandTotal, 0, 'f', 0)
               .arg(commandTotal > 0 ? oursTotal / commandTotal : 0, 0, 'f', 2)
               .arg(worstSample)
               .arg(worst, 0, 'f', 2);
    co_return failed;
}

} // namespace

int main(int argc, char **argv)
{
    // Reads argv directly because the monitors must be in place before QApplication is created and
    // takes in the screens.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--two-screens") == 0) {
            if (!DesktopTools::setUpMonitors(DesktopTools::Monitors::LeftOfPrimary))
                return 1;
        }
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A value of 0, a negative one or one that is no number becomes a single run, so the medians
    // always have a sample.
    const int runs = std::max(1, option(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt());
    if (!args.contains(QStringLiteral("--skip-overlay")))
        QCoro::waitFor(overlayLatency(10));
    QCoro::waitFor(coldStart());
    QCoro::waitFor(recognition(args, runs));
    // Recognition errors and missed budgets are only printed; they do not change the exit code.
    return 0;
}
