// The tray application's resident memory and thread count over many real translations:
// a word selected in mousepad, the Translate shortcut, the card with the answer of a local
// AI service, Escape. Prints the growth per translation after a warm-up (a least-squares
// slope; target at most 1 KiB per translation), the thread counts, and what the idle
// time after the last one gives back.
//   tests/desktop/session.sh build/bench/memory/bench_memory [--translations N] [--warmup N] [--idle SECONDS]

#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "composition/composition.h"
#include "localprovider.h"
#include "processrun.h"
#include "settings/preferences.h"
#include "testtls.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Both figures stay zero when the process's status file cannot be opened, so a process that has
// gone shows up as 0 KiB and 0 threads, not as an error.
struct Sample {
    double rssKiB = 0;
    int threads = 0;
};

Sample sample(qint64 pid)
{
    Sample s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel writes the value padded and with a unit, as in "VmRSS:   123456 kB": cutting
        // the label, trimming and taking the first word leaves 123456.
        if (line.startsWith("VmRSS:"))
            s.rssKiB = line.mid(6).trimmed().split(' ').first().toDouble();
        else if (line.startsWith("Threads:"))
            s.threads = line.mid(8).trimmed().toInt();
    }
    return s;
}

/// Least-squares slope of `y` over its index, from `first` on.
double slope(const QList<double> &y, qsizetype first)
{
    const qsizetype n = y.size() - first;
    // A line needs two points; with one, the divisor below would be zero.
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (qsizetype i = first; i < y.size(); ++i) {
        // The index counts from the start of the list, not from `first`. Shifting every x by the
        // same amount leaves the slope unchanged.
        const double x = double(i);
        sx += x;
        sy += y.at(i);
        sxx += x * x;
        sxy += x * y.at(i);
    }
    // For 10, 12, 14 from index 0: n = 3, sx = 3, sy = 36, sxx = 5, sxy = 40, so (120 - 108) / (15
    // - 9) = 2 per step.
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Polled by main after the launch: the tray application counts as up once it owns this name on the
// session bus, which comes later than its process starting.
bool serviceRegistered()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int translations = 1000;
    int warmup = 100;
    // Longer than Qt's thread pools keep an idle thread (30 s from its last job: painting
    // hands work to Qt's GUI pool), so the idle figure shows what comes back.
    int idleSeconds = 45;
    const QStringList args = app.arguments();
    // Stopping one short of the end means args.at(i + 1) exists for each name tested; an option
    // given last, without a value, is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--translations"))
            translations = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--warmup"))
            warmup = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--idle"))
            idleSeconds = args.at(i + 1).toInt();
    }
    if (qEnvironmentVariableIsEmpty("TAVRIN_IN_SESSION")) {
        std::fprintf(stderr, "run inside tests/desktop/session.sh\n");
        return 2;
    }
    // Leaves at least two samples after the warm-up, the fewest slope() can work with. With
    // --translations 50 the default warm-up of 100 becomes 48; with one translation it becomes 0.
    warmup = std::clamp(warmup, 0, std::max(0, translations - 2));

    // The provider is the local service; the key is in the session's keyring.
    FakeAIServer server;
    QProcess keyring;
    // Has to come before the application starts, so that it finds the provider, the address and
    // the key already in place.
    if (!useLocalProvider(server, keyring, QStringLiteral("Bonjour")))
        return 1;
    SettingsStore &store = SettingsStore::standard();
    (void)store.setBoolean(Preferences::Keys::automaticUpdateChecks, false);
    (void)store.setBoolean(Preferences::Keys::debugCaret, qEnvironmentVariableIsSet("BENCH_DEBUG"));
    // This composition lives in the bench's own process and supplies accessibility and key
    // synthesis. The process being measured is the separate one started below.
    Composition root;
    platform::Platform *const platform = &root.platform();
    if (!platform->accessibility->isProcessTrusted())
        platform->accessibility->requestTrust();

    QProcess trayer;
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                                            QStringLiteral("24")});
    trayer.waitForStarted(5000);

    QProcess tavrin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment must be complete before start(), which hands it to the child; later changes
    // would not reach it.
    TestTls::trust(env);
    tavrin.setProcessEnvironment(env);
    tavrin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavrin.start(QStringLiteral(TAVRIN_BINARY), {});
    // Two waits: first for the process to exist, then for its bus name, after which it can be
    // driven.
    if (!tavrin.waitForStarted(10000) || !QTest::qWaitFor(serviceRegistered, 20000)) {
        std::fprintf(stderr, "tavrin did not start\n");
        return 1;
    }
    const qint64 pid = tavrin.processId();
    std::fprintf(stderr, "bench_memory: tavrin runs as process %lld\n", static_cast<long long>(pid));
    QTest::qWait(1000);

    QTemporaryDir dir;
    const QString note = dir.filePath(QStringLiteral("note.txt"));
    QFile f(note);
    f.open(QIODevice::WriteOnly);
    f.write("Hello world\n");
    // Closing writes the text out before mousepad opens the file.
    f.close();
    QProcess editor;
    editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), note});
    editor.waitForStarted(5000);
    // --sync makes xdotool wait until the editor has a visible window. Its output is one window id
    // per line, and the first is used for activating the editor in each round.
    const QByteArray window = runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                              QStringLiteral("--pid"), QString::number(editor.processId())}).out.split('\n').value(0).trimmed();
    platform::KeySynthesizer &keys = *platform->keys;
    const Sample launched = sample(pid);
    QList<double> rss;
    QList<int> threads;
    int answered = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < translations; ++i) {
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        // The cursor goes to the start of the text and the selection is then extended by one word,
        // so each round translates the same "Hello" wherever the last one left the cursor.
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")});
        // Counted before the shortcut is sent, since a request arriving sooner would otherwise be
        // taken for an old one and the wait would run out.
        const qsizetype before = server.requests().size();
        keys.postKey(14, platform::Modifier::Command | platform::Modifier::Shift);
        // A round that reaches no service is still closed and sampled, so the sample at index i
        // belongs to translation i + 1 whatever happened; the miss shows in the exit code.
        if (QTest::qWaitFor([&] { return server.requests().size() > before; }, 10000))
            ++answered;
        else
            std::fprintf(stderr, "bench_memory: translation %d reached no service\n", i + 1);
        QTest::qWait(150); // the answer reaches the card
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(50);
        // Taken after Escape and a short pause, so that each sample sees the application at the
        // same point of its cycle.
        const Sample s = sample(pid);
        rss << s.rssKiB;
        threads << s.threads;
        if ((i + 1) % 100 == 0)
            std::fprintf(stderr, "bench_memory: %d translations, %.1f MiB, %d threads\n", i + 1, s.rssKiB / 1024, s.threads);
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    // Read before the idle wait, so the difference from the next sample is what the idle time gave
    // back.
    const Sample last = sample(pid);
    QTest::qWait(idleSeconds * 1000);
    const Sample idle = sample(pid);

    const double perTranslation = slope(rss, warmup);
    // max_element returns the end iterator for an empty list, which must not be dereferenced; that
    // happens with --translations 0.
    const int maxThreads = threads.isEmpty() ? 0 : *std::max_element(threads.begin(), threads.end());
    std::printf("%d translations (%d reached the service) in %.0f s\n", translations, answered, seconds);
    // With no warm-up the index is -1, and value() then falls back to the figure at launch. The
    // thread line below does the same.
    std::printf("resident memory: %.1f MiB launched, %.1f MiB after %d, %.1f MiB after %d, %.1f MiB after %d s idle\n",
                launched.rssKiB / 1024, rss.value(warmup - 1, launched.rssKiB) / 1024, warmup, last.rssKiB / 1024, translations,
                idle.rssKiB / 1024, idleSeconds);
    std::printf("growth after the warm-up (translations %d to %d): %.2f KiB per translation (target 1 KiB: %s)\n", warmup + 1,
                translations, perTranslation, perTranslation <= 1.0 ? "ok" : "OVER");
    std::printf("threads: %d launched, %d after %d, %d at most, %d after %d, %d after %d s idle\n", launched.threads,
                threads.value(warmup - 1, launched.threads), warmup, maxThreads, last.threads, translations, idle.threads, idleSeconds);

    // The application is first asked to quit by its own command; the loop below ends whatever
    // still runs, with the keyring last.
    runProgram(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("app"), QStringLiteral("quit")});
    for (QProcess *p : {&tavrin, &editor, &trayer, &keyring}) {
        // Each process gets five seconds to end by itself before it is killed; the last wait
        // collects it so that no QProcess is destroyed while its child runs.
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(2000);
    }
    // Only translations that missed the service make the bench fail. Growth over the target is
    // printed as OVER and leaves the exit code alone.
    return answered == translations ? 0 : 1;
}
