// A streamed answer against a local HTTPS service that sends it in 8 pieces 250 ms apart:
// how soon each piece is painted in the card (budget 30 ms) and written by
// `tavrin translate` to standard output (budget 10 ms), how often the card's text is
// handed to the view and painted per piece, and the CPU time of one streamed answer.
// Prints its figures; run it inside a desktop session:
//   tests/desktop/session.sh build/bench/stream/bench_stream

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/aiclient.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "platform/screens.h"
#include "testenvironment.h"
#include "testtls.h"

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

/// Paint passes of the card's answer text, with their times.
class PaintWatch final : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    QList<qint64> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->parent() && watched->parent()->objectName() == QLatin1String("resultText"))
            QTimer::singleShot(0, this, [this] { paints << clock->nsecsElapsed(); });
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

void printFigures(const char *what, QList<double> values)
{
    if (values.isEmpty()) {
        std::printf("%-44s  no values\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-44s  first %.1f  median %.1f  max %.1f ms\n", what, values.first(), values.at(values.size() / 2), values.last());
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

    // The card.
    platform::QtScreens screens;
    ReviewPanelController card(screens);
    PaintWatch watch;
    watch.clock = &clock;
    app.installEventFilter(&watch);
    const QRectF anchor(400, screens.primaryHeight() - 300, 80, 20);
    card.show(RewriteMode::translate(Languages::language(QStringLiteral("FR"))), {}, anchor);
    (void)QTest::qWaitForWindowExposed(card.panel());
    card.showLoading(RewriteMode::translate(Languages::language(QStringLiteral("FR"))));

    AIClient client;
    client.provider = Provider::OpenAICompatible;
    client.baseURL = base;
    client.apiKey = QStringLiteral("sk-bench");
    client.model = QStringLiteral("bench-model");
    client.connectAhead();

    QList<qint64> handed; // when each new text reached the card
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
        co_await client.rewrite(QStringLiteral("The first words arrive at once."), RewriteMode::translate(Languages::language(QStringLiteral("FR"))),
                                {}, [&](const QString &soFar) {
                                    handed << clock.nsecsElapsed();
                                    card.showPartial(soFar, std::nullopt);
                                    return true;
                                });
        done = true;
    };
    task();
    runUntil([&] { return done; }, 30000);
    runUntil([] { return false; }, 300); // the last frame and resize animation
    const double cardCpu = cpuMs(RUSAGE_SELF) - cpuBefore;

    QList<qint64> chunkTimes;
    {
        const QMutexLocker locked(&lock);
        chunkTimes = written;
        written.clear();
    }
    // The events carrying text are the 2nd to the 9th (the first is the role, then the
    // finish and "[DONE]").
    QList<double> paintLatency, handLatency;
    QList<int> paintsPerPiece, updatesPerPiece, repeatsPerPiece;
    for (int i = 1; i <= kPieces && i < chunkTimes.size(); ++i) {
        const qint64 from = chunkTimes.at(i);
        const qint64 to = i + 1 < chunkTimes.size() ? chunkTimes.at(i + 1) : from + qint64(kGapMs) * 1000000;
        const auto firstPaint = std::find_if(watch.paints.cbegin(), watch.paints.cend(), [&](qint64 t) { return t >= from; });
        if (firstPaint != watch.paints.cend() && *firstPaint < to)
            paintLatency << (*firstPaint - from) / 1e6;
        const auto firstHand = std::find_if(handed.cbegin(), handed.cend(), [&](qint64 t) { return t >= from; });
        if (firstHand != handed.cend() && *firstHand < to)
            handLatency << (*firstHand - from) / 1e6;
        paintsPerPiece << int(std::count_if(watch.paints.cbegin(), watch.paints.cend(), [&](qint64 t) { return t >= from && t < to; }));
        // A paint less than half a 60 Hz frame after the one before draws the same frame again.
        int repeats = 0;
        for (qsizetype k = 1; k < watch.paints.size(); ++k) {
            const qint64 t = watch.paints.at(k);
            if (t >= from && t < to && t - watch.paints.at(k - 1) < 8000000)
                ++repeats;
        }
        repeatsPerPiece << repeats;
        updatesPerPiece << int(std::count_if(handed.cbegin(), handed.cend(), [&](qint64 t) { return t >= from && t < to; }));
    }

    // Standard output of the command line.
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

    std::printf("streamed answer: %d pieces %d ms apart\n", kPieces, kGapMs);
    printFigures("card: piece written to text received", handLatency);
    printFigures("card: piece written to text painted", paintLatency);
    std::printf("%-44s  %s\n", "card: text updates per piece", qPrintable([&] {
                    QStringList l;
                    for (int n : updatesPerPiece)
                        l << QString::number(n);
                    return l.join(QLatin1Char(' '));
                }()));
    std::printf("%-44s  %s  (resize animation frames included)\n", "card: paint passes of the text per piece", qPrintable([&] {
                    QStringList l;
                    for (int n : paintsPerPiece)
                        l << QString::number(n);
                    return l.join(QLatin1Char(' '));
                }()));
    std::printf("%-44s  %s\n", "card: frames drawn twice per piece", qPrintable([&] {
                    QStringList l;
                    for (int n : repeatsPerPiece)
                        l << QString::number(n);
                    return l.join(QLatin1Char(' '));
                }()));
    std::printf("%-44s  %.1f ms (this process, the local service included)\n", "card: CPU per streamed answer", cardCpu);
    printFigures("stdout: piece written to bytes read", outputLatency);
    std::printf("%-44s  %.1f ms (the whole command, start-up included)\n", "stdout: CPU of tavrin translate", cliCpu);
    std::printf("%-44s  %s\n", "stdout: exit status", cli.exitCode() == 0 ? "0" : "failed");

    card.close(false);
    Network::releaseShared();
    return 0;
}
