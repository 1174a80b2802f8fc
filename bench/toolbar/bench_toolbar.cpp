// The caret toolbar's cost and speed against mousepad:
// - idle: two copies of the toolbar run side by side for 60 s with no selection, one
//   with both toolbar switches on, one with both off; CPU time and wake-ups (context
//   switches) of each, and their ratio (budget: at most 1.3x the CPU);
// - latency: from a selection key (the selection stops changing once the editor has
//   handled it) to the bar on screen, over 12 selections (budget 0.25 s + one 0.3 s tick
//   + 50 ms).
// Run it inside a desktop session:
//   tests/desktop/session.sh build/bench/toolbar/bench_toolbar [--seconds N]

#include "core/settingsstore.h"
#include "composition/composition.h"
#include "platform/platform.h"
#include "settings/preferences.h"
#include "text/textbridge.h"
#include "toolbar/carettoolbar.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

struct Toolbar {
    Composition root;
    std::unique_ptr<CaretToolbar> toolbar;

    bool start()
    {
        platform::Platform &platform = root.platform();
        if (!platform.globalEvents->isAvailable() || !platform.session->isAvailable())
            return false;
        if (!platform.accessibility->isProcessTrusted())
            platform.accessibility->requestTrust();
        toolbar = std::make_unique<CaretToolbar>(*platform.accessibility, *platform.screens, *platform.session, platform.globalEvents.get(),
                                                 nullptr, &root.bridge());
        toolbar->start();
        return true;
    }
};

/// One idle copy: the switches as told, its own settings folder, the toolbar running.
int idleChild(QApplication &app, bool on)
{
    if (!SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, on)
        || !SettingsStore::standard().setBoolean(Preferences::Keys::readingToolbar, on))
        return 1;
    Toolbar t;
    if (!t.start())
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec(); // until the parent ends it
}

struct Usage {
    double cpuSeconds = 0;
    qint64 wakeups = 0;
};

Usage usage(qint64 pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Fields after the parenthesised name; utime and stime are the 14th and 15th.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            u.cpuSeconds = double(f.at(11).toLongLong() + f.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    // Every task of the process: Qt's and the accessibility library's threads wake too.
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches") || l.startsWith("nonvoluntary_ctxt_switches"))
                u.wakeups += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
    }
    return u;
}

void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

std::unique_ptr<QProcess> startMousepad(const QString &file)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    p->setProcessEnvironment(env);
    p->start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file});
    if (!p->waitForStarted(5000))
        return nullptr;
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(p->processId())});
    if (!search.waitForFinished(30000))
        return nullptr;
    const QString window = QString::fromLatin1(search.readAllStandardOutput().split('\n').value(0).trimmed());
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    return p;
}

int idle(int seconds)
{
    std::printf("idle, %d s, no selection, mousepad in front:\n", seconds);
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    for (bool on : {true, false}) {
        auto home = std::make_unique<QTemporaryDir>();
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), home->path());
        child->setProcessEnvironment(env);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--idle-child"), on ? QStringLiteral("on") : QStringLiteral("off")});
        if (!child->waitForStarted(5000) || !child->waitForReadyRead(15000)) {
            std::printf("  the idle copy did not start\n");
            return 1;
        }
        children.push_back(std::move(child));
        homes.push_back(std::move(home));
    }
    pump(2000); // past start-up
    QList<Usage> before;
    for (const auto &c : children)
        before.append(usage(c->processId()));
    pump(seconds * 1000);
    QList<Usage> after;
    for (const auto &c : children)
        after.append(usage(c->processId()));
    for (auto &c : children) {
        c->terminate();
        if (!c->waitForFinished(3000)) {
            c->kill();
            c->waitForFinished(3000);
        }
    }
    const double cpuOn = after.at(0).cpuSeconds - before.at(0).cpuSeconds;
    const double cpuOff = after.at(1).cpuSeconds - before.at(1).cpuSeconds;
    const qint64 wakeOn = after.at(0).wakeups - before.at(0).wakeups;
    const qint64 wakeOff = after.at(1).wakeups - before.at(1).wakeups;
    std::printf("  switches on : CPU %7.3f s  wake-ups %6lld (%.1f/s)\n", cpuOn, static_cast<long long>(wakeOn),
                double(wakeOn) / seconds);
    std::printf("  switches off: CPU %7.3f s  wake-ups %6lld (%.1f/s)\n", cpuOff, static_cast<long long>(wakeOff),
                double(wakeOff) / seconds);
    // CPU is counted in clock ticks: below one tick either way, the two are equal.
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    const double ratio = std::max(cpuOn, tick) / std::max(cpuOff, tick);
    std::printf("  CPU ratio on/off %.2f (budget 1.30: %s)\n", ratio, ratio <= 1.3 ? "ok" : "OVER");
    return 0;
}

int latency(int samples)
{
    Toolbar t;
    if (!SettingsStore::standard().setBoolean(Preferences::Keys::caretToolbar, true) || !t.start()) {
        std::printf("no X11 session\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.txt"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < samples + 2; ++i)
        f.write("word another third fourth fifth\n");
    f.close();
    auto mousepad = startMousepad(file);
    if (!mousepad)
        return 1;
    pump(1500);
    QList<double> ms;
    for (int i = 0; i < samples; ++i) {
        // A fresh selection each time: the next line's first word. Keys are sent after
        // a random part of a tick, as a user's would be.
        // Moving on drops the selection; the bar goes with it.
        xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Home")});
        QDeadlineTimer gone(3000);
        while (t.toolbar->isVisible() && !gone.hasExpired())
            pump(10);
        pump(200 + (i * 37) % 300);
        xdotool({QStringLiteral("key"), QStringLiteral("shift+ctrl+Right")});
        QElapsedTimer since;
        since.start();
        QDeadlineTimer deadline(3000);
        while (!(t.toolbar->isVisible() && !t.toolbar->hiding()) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(500);
        }
        if (deadline.hasExpired()) {
            std::printf("  sample %d: the bar did not show\n", i + 1);
            continue;
        }
        ms.append(double(since.nsecsElapsed()) / 1e6);
    }
    mousepad->terminate();
    mousepad->waitForFinished(3000);
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return 1;
    const double median = ms.at(ms.size() / 2);
    const double budget = 250 + 300 + 50;
    std::printf("selection stopped changing -> bar visible, %lld samples:\n", static_cast<long long>(ms.size()));
    std::printf("  median %6.1f ms  min %6.1f  max %6.1f  (budget %.0f ms: %s)\n", median, ms.first(), ms.last(), budget,
                ms.last() <= budget ? "ok" : "OVER");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--idle-child"))
        return idleChild(app, args.at(2) == QLatin1String("on"));
    int seconds = 60;
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at > 0 && at + 1 < args.size())
        seconds = std::max(1, args.at(at + 1).toInt());

    // Private settings for the whole run.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", home.path().toLocal8Bit());

    // An editor in front, as a user would have, with nothing selected.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("idle.txt"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write("nothing selected here\n");
    f.close();
    auto editor = startMousepad(file);
    if (!editor) {
        std::printf("mousepad did not start\n");
        return 1;
    }
    const int idleResult = idle(seconds);
    editor->terminate();
    editor->waitForFinished(3000);
    const int latencyResult = latency(12);
    return idleResult | latencyResult;
}
