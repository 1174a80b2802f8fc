// A streamed answer against a local HTTPS service that sends it in 8 pieces 250 ms apart:
// how soon each piece is painted in the card (budget 30 ms) and written by
// `tavrin translate` to standard output (budget 10 ms), how often the card's text is
// handed to the view and painted per piece, how many frames are drawn twice (none), and
// the CPU time of one streamed answer. The card's answers arrive once after it settled
// and with their first words at moments spread over its appear animation.
// Prints its figures; run it inside a desktop session:
//   tests/desktop/session.sh build/bench/stream/bench_stream

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "core/aiclient.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "platform/screens.h"
#include "testenvironment.h"
#include "testtls.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <sys/resource.h>

namespace {

constexpr int kPieces = 8;
constexpr int kGapMs = 250;

QString answerJson()
{
    return QStringLiteral("{\"text\": \"Les premiers mots arrivent tout de suite, puis la suite de la phrase "
                          "se d\\u00e9roule morceau par morceau jusqu'\\u00e0 la fin de la r\\u00e9ponse.\"}");
}

QStringList pieces()
{
    const QString json = answerJson();
    QStringList list;
    const qsizetype size = (json.size() + kPieces - 1) / kPieces;
    for (qsizetype i = 0; i < json.size(); i += size)
        list << json.mid(i, size);
    return list;
}

double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/// Counts the frames of the application's animation clock. Every animation of the thread
/// (the card's appear and resize, this one) moves on the same tick, and what a tick changed
/// is painted after it: two paints of the text after one tick draw that frame twice. Times
/// alone cannot tell, since a loaded machine delays a frame and the next comes early.
class FrameCounter final : public QAbstractAnimation
{
public:
    qint64 frames = 0;
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { ++frames; }
};

/// Paint passes of the card's answer text: when each began, and in which frame.
class PaintWatch final : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    const FrameCounter *frames = nullptr;
    QList<qint64> paints;
    QList<qint64> paintFrames;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Taken as the paint is delivered: a call queued from here can run many
        // milliseconds later.
        if (event->type() == QEvent::Paint && watched->parent() && watched->parent()->objectName() == QLatin1String("resultText")) {
            paints << clock->nsecsElapsed();
            paintFrames << frames->frames;
        }
        return false;
    }
};

/// Runs the event loop as the application does until `done` or `ms` have passed. Not
/// QTest::qWaitFor: it sleeps 10 ms between rounds, which would stand between a piece and
/// its paint and be measured as the card's delay.
template<typename Done>
void runUntil(Done done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

QString figures(QList<double> values)
{
    if (values.isEmpty())
        return QStringLiteral("no values");
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3").arg(values.first(), 0, 'f', 1).arg(values.at(values.size() / 2), 0, 'f', 1).arg(values.last(), 0, 'f', 1);
}

QString joined(const QList<int> &values)
{
    QStringList l;
    for (int n : values)
        l << QString::number(n);
    return l.join(QLatin1Char(' '));
}

/// What one streamed answer cost the card.
struct CardRun {
    QString name;
    std::optional<double> landedMs; ///< the first text's arrival after the card began to appear
    QList<double> handLatency, paintLatency;
    QList<int> updatesPerPiece, paintsPerPiece, twicePerPiece;
    int twice = 0; ///< over the whole answer, its end included
    double cpuMs = 0;
};

/// The card's figures for one answer, from when each event was written and each text paint.
CardRun measure(QString name, const QList<qint64> &chunkTimes, const QList<qint64> &handed, const QList<qint64> &paints,
                const QList<qint64> &paintFrames)
{
    CardRun run;
    run.name = std::move(name);
    // The events carrying text are the 2nd to the 9th (the first is the role, then the
    // finish and "[DONE]").
    for (int i = 1; i <= kPieces && i < chunkTimes.size(); ++i) {
        const qint64 from = chunkTimes.at(i);
        const qint64 to = i + 1 < chunkTimes.size() ? chunkTimes.at(i + 1) : from + qint64(kGapMs) * 1000000;
        const auto firstPaint = std::find_if(paints.cbegin(), paints.cend(), [&](qint64 t) { return t >= from; });
        if (firstPaint != paints.cend() && *firstPaint < to)
            run.paintLatency << (*firstPaint - from) / 1e6;
        const auto firstHand = std::find_if(handed.cbegin(), handed.cend(), [&](qint64 t) { return t >= from; });
        if (firstHand != handed.cend() && *firstHand < to)
            run.handLatency << (*firstHand - from) / 1e6;
        run.paintsPerPiece << int(std::count_if(paints.cbegin(), paints.cend(), [&](qint64 t) { return t >= from && t < to; }));
        int twice = 0;
        for (qsizetype k = 1; k < paints.size(); ++k) {
            const qint64 t = paints.at(k);
            if (t >= from && t < to && paintFrames.at(k) == paintFrames.at(k - 1))
                ++twice;
        }
        run.twicePerPiece << twice;
        run.updatesPerPiece << int(std::count_if(handed.cbegin(), handed.cend(), [&](qint64 t) { return t >= from && t < to; }));
    }
    for (qsizetype k = 1; k < paints.size(); ++k) {
        if (paintFrames.at(k) == paintFrames.at(k - 1))
            ++run.twice;
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestEnvironment env;
    SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en"));
    TestTls::trustInThisProcess();

    QElapsedTimer clock;
    clock.start();
    // The service runs on a thread of its own, as a remote one would.
    QMutex lock;
    QList<qint64> written;
    FakeAIServerThread service([&](FakeAIServer &server) {
        server.setDefaultReply(FakeAIServer::chatStream(pieces(), kGapMs));
        QObject::connect(&server, &FakeAIServer::eventWritten, &server, [&](int) {
            const QMutexLocker locked(&lock);
            written << clock.nsecsElapsed();
        });
    });
    const QUrl base = service.baseUrl();

    // The card, for answers whose first words arrive at different moments of its appear
    // animation (a run's usual case: the card opens as the request leaves), and once after
    // it has settled.
    platform::QtScreens screens;
    ReviewPanelController card(screens);
    FrameCounter frames;
    frames.start();
    PaintWatch watch;
    watch.clock = &clock;
    watch.frames = &frames;
    app.installEventFilter(&watch);
    const QRectF anchor(400, screens.primaryHeight() - 300, 80, 20);
    const RewriteMode mode = RewriteMode::translate(Languages::language(QStringLiteral("FR")));
    std::optional<qint64> appearedAt;
    QObject::connect(&card.model(), &ReviewModel::shownChanged, &card, [&] {
        if (card.model().shown())
            appearedAt = clock.nsecsElapsed();
    });

    AIClient client;
    client.provider = Provider::OpenAICompatible;
    client.baseURL = base;
    client.apiKey = QStringLiteral("sk-bench");
    client.model = QStringLiteral("bench-model");

    // When the first words arrive after the card begins to appear, in ms (-1: once it has
    // settled); the first text event is written two gaps after the request arrives.
    const QList<int> landings = {-1, 30, 140, 250, 360, 470};
    QList<CardRun> runs;
    for (const int landing : landings) {
        card.close(false);
        appearedAt.reset();
        if (landing < 0) {
            card.show(mode, {}, anchor);
            (void)QTest::qWaitForWindowExposed(card.panel());
            runUntil([&] { return card.panel()->view()->appearProgress() >= 1.0; }, 5000);
            runUntil([] { return false; }, 300); // the last appear frame and any resize
        }
        client.connectAhead();
        runUntil([] { return false; }, 100); // the handshake, as a run has it before its request
        {
            const QMutexLocker locked(&lock);
            written.clear();
        }
        watch.paints.clear();
        watch.paintFrames.clear();
        QList<qint64> handed; // when each new text reached the card
        QTimer opening;
        opening.setSingleShot(true);
        opening.setTimerType(Qt::PreciseTimer);
        QObject::connect(&opening, &QTimer::timeout, &card, [&] { card.show(mode, {}, anchor); });
        if (landing >= 0)
            opening.start(2 * kGapMs - landing);
        const double cpuBefore = cpuMs(RUSAGE_SELF);
        bool done = false;
        QString answer;
        auto task = [&]() -> QCoro::Task<void> {
            const AIResult<QString> result = co_await client.rewrite(QStringLiteral("The first words arrive at once."), mode, {}, [&](const QString &soFar) {
                handed << clock.nsecsElapsed();
                card.showPartial(soFar, std::nullopt);
                return true;
            });
            answer = result.ok() ? result.value() : QString();
            done = true;
        };
        task();
        runUntil([&] { return done; }, 30000);
        card.showResult(answer, std::nullopt);
        runUntil([] { return false; }, 300); // the last frame and resize animation

        QList<qint64> chunkTimes;
        {
            const QMutexLocker locked(&lock);
            chunkTimes = written;
        }
        CardRun run = measure(landing < 0 ? QStringLiteral("card settled before the answer")
                                          : QStringLiteral("first words during the appear animation"),
                              chunkTimes, handed, watch.paints, watch.paintFrames);
        run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
        if (landing >= 0 && appearedAt && chunkTimes.size() > 1)
            run.landedMs = (chunkTimes.at(1) - *appearedAt) / 1e6;
        runs << run;
    }

    // Standard output of the command line.
    {
        const QMutexLocker locked(&lock);
        written.clear();
    }
    QProcess cli;
    QProcessEnvironment cliEnv = QProcessEnvironment::systemEnvironment();
    cliEnv.insert(QStringLiteral("TAVRIN_API_KEY"), QStringLiteral("sk-bench"));
    cli.setProcessEnvironment(cliEnv);
    QList<qint64> outputAt;
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, [&] {
        if (!cli.readAllStandardOutput().isEmpty())
            outputAt << clock.nsecsElapsed();
    });
    const double childBefore = cpuMs(RUSAGE_CHILDREN);
    cli.start(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("translate"), QStringLiteral("--provider"), QStringLiteral("openai"),
                                              QStringLiteral("--base-url"), base.toString(), QStringLiteral("--model"),
                                              QStringLiteral("bench-model"), QStringLiteral("The first words arrive at once.")});
    cli.waitForStarted();
    runUntil([&] { return cli.state() == QProcess::NotRunning; }, 30000);
    const double cliCpu = cpuMs(RUSAGE_CHILDREN) - childBefore;
    QList<qint64> chunkTimes;
    {
        const QMutexLocker locked(&lock);
        chunkTimes = written;
    }
    QList<double> outputLatency;
    for (int i = 1; i <= kPieces && i < chunkTimes.size(); ++i) {
        const qint64 from = chunkTimes.at(i);
        const auto first = std::find_if(outputAt.cbegin(), outputAt.cend(), [&](qint64 t) { return t >= from; });
        if (first != outputAt.cend() && *first - from < qint64(kGapMs) * 1000000)
            outputLatency << (*first - from) / 1e6;
    }

    std::printf("streamed answer: %d pieces %d ms apart; card figures per answer (%d answers)\n", kPieces, kGapMs, int(runs.size()));
    std::printf("  text received and painted: ms after the piece was written (first / median / max)\n");
    std::printf("  paints and frames drawn twice per piece; resize animation frames included\n");
    int twice = 0;
    QList<double> cpu;
    for (const CardRun &run : std::as_const(runs)) {
        twice += run.twice;
        cpu << run.cpuMs;
        std::printf("%s%s\n", qPrintable(run.name),
                    run.landedMs ? qPrintable(QStringLiteral(" (%1 ms into it)").arg(*run.landedMs, 0, 'f', 0)) : "");
        std::printf("  %-42s  %s\n", "text received", qPrintable(figures(run.handLatency)));
        std::printf("  %-42s  %s\n", "text painted", qPrintable(figures(run.paintLatency)));
        std::printf("  %-42s  %s\n", "text updates per piece", qPrintable(joined(run.updatesPerPiece)));
        std::printf("  %-42s  %s\n", "paint passes of the text per piece", qPrintable(joined(run.paintsPerPiece)));
        std::printf("  %-42s  %s  (%d in the whole answer)\n", "frames drawn twice per piece", qPrintable(joined(run.twicePerPiece)), run.twice);
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-44s  %d\n", "card: frames drawn twice, all answers", twice);
    std::printf("%-44s  %.1f ms median (this process, the local service included)\n", "card: CPU per streamed answer", cpu.value(cpu.size() / 2));
    std::printf("%-44s  %s ms\n", "stdout: piece written to bytes read", qPrintable(figures(outputLatency)));
    std::printf("%-44s  %.1f ms (the whole command, start-up included)\n", "stdout: CPU of tavrin translate", cliCpu);
    std::printf("%-44s  %s\n", "stdout: exit status", cli.exitCode() == 0 ? "0" : "failed");

    card.close(false);
    Network::releaseShared();
    return 0;
}
