// The tray application against a bare Qt 6 tray program built beside it (the floor), in
// one session with a tray host: start to icon shown, then idle for 60 s (resident
// memory, CPU, wake-ups; also just before the application's first automatic update check
// and usage ping) beside two floors, the bare one and one that makes the same first HTTPS
// request 20 s after start, so that both sides carry the TLS stack; then, on a launch that
// trusts the local AI service, Translate shortcut press to the request reaching that
// service, the selection read through accessibility; last, what one successful update
// check and usage ping leave behind against what the floor's request does, each in a
// process of its own against local servers. Prints its figures.
//   tests/desktop/session.sh build/bench/tray/bench_tray [--idle SECONDS] [--presses N]

#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "fakehttpserver.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

/// The tray host's windows and the icons embedded in them, seen through our own connection.
class TrayWatch
{
public:
    TrayWatch()
    {
        m_c = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_pid = atom("_NET_WM_PID");
        const QByteArray sel = "_NET_SYSTEM_TRAY_S0";
        m_tray = atom(sel);
    }
    ~TrayWatch() { xcb_disconnect(m_c); }

    /// Whether a mapped window of process `pid` sits inside the tray host's window.
    bool hasIcon(qint64 pid)
    {
        auto *owner = xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_tray), nullptr);
        const xcb_window_t manager = owner ? owner->owner : 0;
        std::free(owner);
        if (!manager)
            return false;
        // trayer's manager window is its own; the icons sit in the panel beside it.
        return search(m_root, pid, 0, false);
    }

private:
    xcb_atom_t atom(const QByteArray &name)
    {
        auto *r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    qint64 pidOf(xcb_window_t w)
    {
        auto *r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            pid = *static_cast<const uint32_t *>(xcb_get_property_value(r));
        std::free(r);
        return pid;
    }

    bool viewable(xcb_window_t w)
    {
        auto *r = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return v;
    }

    // An icon is a window of `pid` below a top-level window of another process.
    bool search(xcb_window_t w, qint64 pid, int depth, bool insideOther)
    {
        auto *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        if (!tree)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int n = xcb_query_tree_children_length(tree);
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            const qint64 owner = pidOf(children[i]);
            if (insideOther && owner == pid && viewable(children[i]))
                found = true;
            else if (depth < 5)
                found = search(children[i], pid, depth + 1, insideOther || (owner && owner != pid));
        }
        std::free(tree);
        return found;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_atom_t m_pid, m_tray;
};

struct Cpu {
    double seconds = 0;
    QHash<QString, qint64> wakeups; ///< voluntary context switches, per thread
};

/// Wake-ups from `a` to `b`: threads started meanwhile count from zero; those that ended
/// meanwhile are not seen (a sum over both samples would go down when a thread ends).
qint64 wakeupsBetween(const Cpu &a, const Cpu &b)
{
    qint64 n = 0;
    for (auto it = b.wakeups.cbegin(); it != b.wakeups.cend(); ++it)
        n += it.value() - a.wakeups.value(it.key(), 0);
    return n;
}

Cpu cpu(qint64 pid)
{
    Cpu c;
    // The process's CPU clock: every thread, those that ended included, in nanoseconds
    // (the tick counts of /proc/PID/stat cannot tell 5 ms from nothing).
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid_t(pid), &clock) == 0 && clock_gettime(clock, &ts) == 0)
        c.seconds = double(ts.tv_sec) + ts.tv_nsec / 1e9;
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                c.wakeups.insert(task, line.mid(24).trimmed().toLongLong());
        }
    }
    return c;
}

double rssMiB(qint64 pid)
{
    // The kernel's exact sum (VmRSS may lag behind by the pages each thread has not yet counted).
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

/// Resident memory by what its mappings hold, in KiB, from /proc/PID/smaps, and the
/// number of threads: where a tray program's memory goes.
struct Breakdown {
    QMap<int, double> kib; ///< by index in `mappingClasses`
    double total = 0;
    int threads = 0;
};

const char *const mappingClasses[] = {
    "heap ([heap])",
    "anonymous: arenas, stacks, caches",
    "the program itself",
    "Qt libraries and plugins",
    "TLS (libcrypto, libssl)",
    "GLib, GIO, GObject",
    "D-Bus, AT-SPI",
    "X11, XCB, X shared memory",
    "fonts: FreeType, HarfBuzz, files",
    "icons and images",
    "C and C++ runtime",
    "other libraries",
    "other files",
};

int mappingClass(const QByteArray &path, const QByteArray &program)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const auto lib = [&](std::initializer_list<const char *> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *p) { return name.startsWith(p); });
    };
    if (path == "[heap]")
        return 0;
    if (path.isEmpty() || path.startsWith('['))
        return 1;
    if (path == program)
        return 2;
    if (lib({"libQt6"}) || path.contains("/qt6/plugins/"))
        return 3;
    if (lib({"libcrypto", "libssl"}))
        return 4;
    if (lib({"libglib-", "libgio-", "libgobject-", "libgmodule-", "libgthread-"}) || path.contains("/gio/modules/") || name == "gschemas.compiled")
        return 5;
    if (lib({"libdbus-", "libatspi", "libatk"}))
        return 6;
    if (lib({"libxcb", "libX", "libxkb", "libICE", "libSM"}) || name.startsWith("memfd:xorg") || path.startsWith("/SYSV") || path.contains("xshm"))
        return 7;
    if (lib({"libfreetype", "libharfbuzz", "libfontconfig", "libgraphite2"}) || path.contains("/fontconfig/") || name.endsWith(".ttf")
        || name.endsWith(".otf") || name.endsWith(".ttc") || name.endsWith(".pfb") || name.contains(".cache-"))
        return 8;
    if (path.startsWith("/usr/share/icons/") || lib({"libpng", "libjpeg", "librsvg", "libgdk_pixbuf", "libtiff", "libwebp"}))
        return 9;
    if (lib({"libc.so", "libstdc++", "libm.so", "libgcc_s", "ld-linux", "libpthread"}))
        return 10;
    if (name.contains(".so"))
        return 11;
    return 12;
}

Breakdown breakdown(qint64 pid)
{
    Breakdown b;
    const QByteArray program = QFile::encodeName(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return b;
    int current = -1;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f.at(0).contains('-') && !f.at(0).endsWith(':')) {
            // A mapping's header: address range, permissions, offset, device, inode, path.
            current = mappingClass(f.size() >= 6 ? line.mid(line.indexOf(f.at(5))).trimmed() : QByteArray(), program);
        } else if (f.size() >= 2 && f.at(0) == "Rss:" && current >= 0) {
            b.kib[current] += f.at(1).toDouble();
            b.total += f.at(1).toDouble();
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                b.threads = line.mid(8).trimmed().toInt();
        }
    }
    return b;
}

/// The breakdowns side by side, MiB, with what the application holds beyond the floor
/// that makes the request.
void printBreakdown(const char *when, const Breakdown &floor, const Breakdown &floorRequest, const Breakdown &tavrin)
{
    std::printf("where the memory goes %s (resident, by mapping, MiB):\n", when);
    std::printf("  %-36s %10s %10s %10s %16s\n", "", "floor", "floor+req", "tavrin", "tavrin-floor+req");
    for (int i = 0; i < int(std::size(mappingClasses)); ++i) {
        const double a = floor.kib.value(i) / 1024, b = floorRequest.kib.value(i) / 1024, c = tavrin.kib.value(i) / 1024;
        std::printf("  %-36s %10.2f %10.2f %10.2f %+16.2f\n", mappingClasses[i], a, b, c, c - b);
    }
    std::printf("  %-36s %10.2f %10.2f %10.2f %+16.2f\n", "all", floor.total / 1024, floorRequest.total / 1024, tavrin.total / 1024,
                (tavrin.total - floorRequest.total) / 1024);
    std::printf("  %-36s %10d %10d %10d %+16d\n", "threads", floor.threads, floorRequest.threads, tavrin.threads,
                tavrin.threads - floorRequest.threads);
}

/// A beat's process's figures in KiB: Rss, [heap], other anonymous, libcrypto, libssl, QtNetwork.
struct BeatMemory {
    QList<double> before, after;
    double cpuSeconds = -1;
    bool succeeded = false;
};

/// `certDir`: SSL_CERT_DIR for the beat's process (none by default).
BeatMemory beat(const QStringList &args, const QString &certDir = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    TestTls::trust(env);
    if (!certDir.isEmpty())
        env.insert(QStringLiteral("SSL_CERT_DIR"), certDir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(TRAY_BEAT), args);
    BeatMemory m;
    if (!p.waitForStarted(5000))
        return m;
    (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000);
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        QList<QByteArray> f = line.split(' ');
        const QByteArray what = f.takeFirst();
        QList<double> values;
        for (const QByteArray &v : f)
            values << v.toDouble();
        if (what == "before")
            m.before = values;
        else if (what == "after")
            m.after = values;
        else if (what == "succeeded")
            m.succeeded = values.value(0) == 1;
        else if (what == "cpu")
            m.cpuSeconds = values.value(0, -1);
    }
    return m;
}

struct Program {
    Program(const char *name, QString path) : name(name), path(std::move(path)) {}
    const char *name;
    QString path;
    QProcess process;
    double startToIconMs = -1;
    QElapsedTimer started;
    Cpu idleStart, beforeBeat, idleEnd;
    double rssBeforeBeat = 0;
    double rss = 0;
    Breakdown mappingsBeforeBeat, mappings;
};

/// `trustTestService`: the local AI service's certificate is trusted through SSL_CERT_FILE,
/// as the shortcut measurement needs; a user's default environment names no certificates.
bool start(Program &p, TrayWatch &watch, bool trustTestService = false, const QStringList &args = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SSL_CERT_FILE"));
    env.remove(QStringLiteral("SSL_CERT_DIR"));
    if (trustTestService)
        TestTls::trust(env);
    p.process.setProcessEnvironment(env);
    p.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer &t = p.started;
    t.start();
    p.process.start(p.path, args);
    if (!p.process.waitForStarted(10000))
        return false;
    const qint64 pid = p.process.processId();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (watch.hasIcon(pid)) {
            p.startToIconMs = t.nsecsElapsed() / 1e6;
            return true;
        }
        QThread::usleep(500);
    }
    return false;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int idleSeconds = 60;
    int presses = 10;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--idle"))
            idleSeconds = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--presses"))
            presses = args.at(i + 1).toInt();
    }
    if (qEnvironmentVariableIsEmpty("TAVRIN_IN_SESSION")) {
        std::fprintf(stderr, "run inside tests/desktop/session.sh\n");
        return 2;
    }

    // The provider is the local service; the key is in the session's keyring.
    FakeAIServer server;
    QProcess keyring;
    if (!useLocalProvider(server, keyring, QStringLiteral("Bonjour")))
        return 1;
    Composition root;
    platform::Platform *const platform = &root.platform();
    if (!platform->accessibility->isProcessTrusted())
        platform->accessibility->requestTrust();

    QProcess trayer;
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                                            QStringLiteral("24")});
    trayer.waitForStarted(5000);
    QTest::qWait(1000); // the host settles before anything is timed
    TrayWatch watch;

    Program floor{"floor (bare Qt tray)", QStringLiteral(TRAY_FLOOR)};
    Program floorRequest{"floor + first request", QStringLiteral(TRAY_FLOOR)};
    Program tavrin{"tavrin", QStringLiteral(TAVRIN_BINARY)};
    // Start to icon: five launches of each, in turn, after one launch of each that is not
    // counted (the first start after installing converts old settings; files get cached).
    QList<double> launches[2];
    for (int round = 0; round < 6; ++round) {
        Program once[2] = {{"floor", floor.path}, {"tavrin", tavrin.path}};
        for (int i = 0; i < 2; ++i) {
            if (!start(once[i], watch)) {
                std::fprintf(stderr, "%s: no icon in the tray\n", once[i].name);
                return 1;
            }
            if (round == 0)
                std::printf("first start to icon, %s: %.1f ms\n", once[i].name, once[i].startToIconMs);
            else
                launches[i] << once[i].startToIconMs;
            once[i].process.terminate();
            once[i].process.waitForFinished(10000);
            (void)QTest::qWaitFor([&] { return !watch.hasIcon(once[i].process.processId()); }, 5000);
        }
        (void)QTest::qWaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value(); }, 5000);
    }
    for (Program *p : {&floor, &floorRequest, &tavrin}) {
        if (!start(*p, watch, false, p == &floorRequest ? QStringList{QStringLiteral("--request"), QStringLiteral(FIRST_CHECK_URL)} : QStringList{})) {
            std::fprintf(stderr, "%s: no icon in the tray\n", p->name);
            return 1;
        }
    }

    // All idle side by side, after a second to finish starting.
    QTest::qWait(1000);
    for (Program *p : {&floor, &floorRequest, &tavrin})
        p->idleStart = cpu(p->process.processId());
    QElapsedTimer idle;
    idle.start();
    // The application's first automatic update check and usage ping come 20 s after
    // launch; the figures are also taken just before them.
    const qint64 beforeBeatMs = 18500 - tavrin.started.elapsed();
    double beforeBeatS = 0;
    if (beforeBeatMs > 0 && beforeBeatMs < idleSeconds * 1000) {
        QTest::qWait(int(beforeBeatMs));
        beforeBeatS = idle.nsecsElapsed() / 1e9;
        for (Program *p : {&floor, &floorRequest, &tavrin}) {
            p->beforeBeat = cpu(p->process.processId());
            p->rssBeforeBeat = rssMiB(p->process.processId());
            p->mappingsBeforeBeat = breakdown(p->process.processId());
        }
    }
    QTest::qWait(int(std::max<qint64>(0, idleSeconds * 1000 - idle.elapsed())));
    const double idleS = idle.nsecsElapsed() / 1e9;
    for (Program *p : {&floor, &floorRequest, &tavrin}) {
        p->idleEnd = cpu(p->process.processId());
        p->rss = rssMiB(p->process.processId());
        p->mappings = breakdown(p->process.processId());
    }
    // The shortcut is measured on a fresh launch that trusts the local service.
    runProgram(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("app"), QStringLiteral("quit")});
    tavrin.process.waitForFinished(10000);
    (void)QTest::qWaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value(); }, 5000);
    Program measured{"tavrin", tavrin.path};
    if (!start(measured, watch, true)) {
        std::fprintf(stderr, "tavrin: no icon in the tray\n");
        return 1;
    }
    QTest::qWait(1000);

    // Shortcut press to the request on the wire, selection read through accessibility.
    QTemporaryDir dir;
    const QString note = dir.filePath(QStringLiteral("note.txt"));
    QFile f(note);
    f.open(QIODevice::WriteOnly);
    f.write("Hello world\n");
    f.close();
    QProcess editor;
    editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), note});
    editor.waitForStarted(5000);
    const QByteArray window = runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                              QStringLiteral("--pid"), QString::number(editor.processId())}).out.split('\n').value(0).trimmed();
    platform::KeySynthesizer &keys = *platform->keys;
    QList<double> latencies;
    for (int i = 0; i < presses; ++i) {
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+ctrl+Right")});
        QTest::qWait(300);
        const qsizetype before = server.requests().size();
        QElapsedTimer t;
        t.start();
        keys.postKey(14, platform::Modifier::Command | platform::Modifier::Shift);
        double ms = -1;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (server.requests().size() > before) {
                ms = t.nsecsElapsed() / 1e6;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        if (ms >= 0)
            latencies << ms;
        QTest::qWait(500);
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(300);
    }

    // One successful beat each, in processes of their own that trust the local servers: the
    // application's update check (a manifest naming the running version) and usage ping,
    // against the floor's one request for the same manifest.
    FakeHttpServer downloads, stats;
    downloads.routeJson(QStringLiteral("/download/latest.json"),
                        QByteArrayLiteral(R"({"linux":{"version":")") + TAVRIN_VERSION_TEXT
                            + QByteArrayLiteral(R"(","file":"tavrin.tar.gz"}})"));
    stats.routeJson(QStringLiteral("/api/ping"), QByteArrayLiteral("{}"));
    BeatMemory tavrinBeat, floorBeat, tavrinSystemDirBeat;
    // Environments often name the system store in SSL_CERT_DIR as well.
    const QString systemDir = QStringLiteral("/etc/ssl/certs");
    if (downloads.listen() && stats.listen()) {
        const QString base = downloads.url().toString(), statsBase = stats.url().toString().chopped(1);
        tavrinBeat = beat({QStringLiteral("tavrin"), base, statsBase});
        floorBeat = beat({QStringLiteral("floor"), downloads.url(QStringLiteral("/download/latest.json")).toString()});
        if (QDir(systemDir).exists())
            tavrinSystemDirBeat = beat({QStringLiteral("tavrin"), base, statsBase}, systemDir);
    }

    std::printf("Tray application against the floors, idle %.0f s after start, default settings and environment\n", idleS);
    std::printf("(the floor + first request GETs %s 20 s after start, as the first automatic update check does)\n", FIRST_CHECK_URL);
    std::printf("%-22s %12s %12s %14s %30s\n", "", "RSS MiB", "CPU s", "wake-ups/s", "start->icon ms (median of 5)");
    for (Program *p : {&floor, &floorRequest, &tavrin}) {
        const double wake = wakeupsBetween(p->idleStart, p->idleEnd) / idleS;
        if (p == &floorRequest)
            std::printf("%-22s %12.1f %12.4f %14.2f %30s\n", p->name, p->rss, p->idleEnd.seconds - p->idleStart.seconds, wake, "-");
        else
            std::printf("%-22s %12.1f %12.4f %14.2f %30.1f\n", p->name, p->rss, p->idleEnd.seconds - p->idleStart.seconds, wake,
                        median(launches[p == &floor ? 0 : 1]));
    }
    if (beforeBeatS > 0) {
        std::printf("the first %.1f s of it, before the automatic update check and usage ping at 20 s after launch:\n", beforeBeatS);
        for (Program *p : {&floor, &floorRequest, &tavrin}) {
            const double wake = wakeupsBetween(p->idleStart, p->beforeBeat) / beforeBeatS;
            std::printf("%-22s %12.1f %12.4f %14.2f\n", p->name, p->rssBeforeBeat, p->beforeBeat.seconds - p->idleStart.seconds, wake);
        }
        std::printf("before the beat: memory %.2fx the floor, CPU %.4f s vs %.4f s\n", tavrin.rssBeforeBeat / floor.rssBeforeBeat,
                    tavrin.beforeBeat.seconds - tavrin.idleStart.seconds, floor.beforeBeat.seconds - floor.idleStart.seconds);
    }
    if (beforeBeatS > 0)
        printBreakdown("before the beat", floor.mappingsBeforeBeat, floorRequest.mappingsBeforeBeat, tavrin.mappingsBeforeBeat);
    printBreakdown("at the end of the idle time", floor.mappings, floorRequest.mappings, tavrin.mappings);
    const double memRatio = tavrin.rss / floor.rss;
    const double memRatioRequest = tavrin.rss / floorRequest.rss;
    const double floorCpu = floor.idleEnd.seconds - floor.idleStart.seconds;
    const double floorRequestCpu = floorRequest.idleEnd.seconds - floorRequest.idleStart.seconds;
    const double tavrinCpu = tavrin.idleEnd.seconds - tavrin.idleStart.seconds;
    std::printf("memory %.2fx the bare floor, %.2fx the floor with the request (budget 1.5x: %s)\n", memRatio, memRatioRequest,
                memRatioRequest <= 1.5 ? "ok" : "OVER");
    std::printf("CPU %.4f s vs %.4f s (bare) and %.4f s (with the request) over the idle time, %.1fx the floor with the request"
                " (budget 2x: %s)\n",
                tavrinCpu, floorCpu, floorRequestCpu, floorRequestCpu > 0 ? tavrinCpu / floorRequestCpu : 0.0,
                tavrinCpu <= 2 * floorRequestCpu ? "ok" : "OVER");

    if (tavrinBeat.before.size() == 6 && tavrinBeat.after.size() == 6 && floorBeat.before.size() == 6 && floorBeat.after.size() == 6) {
        std::printf("one successful beat, each in a process of its own trusting the local servers (SSL_CERT_FILE):"
                    " MiB before -> after (held)\n");
        std::printf("%-22s %22s %22s %22s %22s %22s %22s\n", "", "RSS", "[heap]", "other anonymous", "libcrypto", "libssl", "QtNetwork");
        auto row = [](const char *name, const BeatMemory &m) {
            std::printf("%-22s", name);
            for (int i = 0; i < 6; ++i)
                std::printf(" %6.1f -> %5.1f (%+5.1f)", m.before.at(i) / 1024, m.after.at(i) / 1024, (m.after.at(i) - m.before.at(i)) / 1024);
            std::printf("%s\n", m.succeeded ? "" : "  (FAILED)");
        };
        row("tavrin: check + ping", tavrinBeat);
        row("floor: its request", floorBeat);
        if (tavrinSystemDirBeat.before.size() == 6 && tavrinSystemDirBeat.after.size() == 6)
            row("tavrin, SSL_CERT_DIR=/etc/ssl/certs", tavrinSystemDirBeat);
        if (tavrinBeat.cpuSeconds >= 0 && floorBeat.cpuSeconds >= 0)
            std::printf("CPU of the successful beat until settled: tavrin %.1f ms (check + ping), floor %.1f ms (its request)\n",
                        tavrinBeat.cpuSeconds * 1000, floorBeat.cpuSeconds * 1000);
        const double tavrinHeld = (tavrinBeat.after.at(0) - tavrinBeat.before.at(0)) / 1024;
        const double floorHeld = (floorBeat.after.at(0) - floorBeat.before.at(0)) / 1024;
        if (beforeBeatS > 0) {
            // The tray programs' memory before the beat plus what a successful one leaves.
            const double ratio = (tavrin.rssBeforeBeat + tavrinHeld) / (floorRequest.rssBeforeBeat + floorHeld);
            std::printf("after a successful beat: %.1f MiB vs %.1f MiB, %.2fx the floor with the request (aim 1.25x: %s);"
                        " the bare floor %.1f MiB (%.2fx)\n",
                        tavrin.rssBeforeBeat + tavrinHeld, floorRequest.rssBeforeBeat + floorHeld, ratio, ratio <= 1.25 ? "ok" : "OVER",
                        floor.rssBeforeBeat, (tavrin.rssBeforeBeat + tavrinHeld) / floor.rssBeforeBeat);
        }
    } else {
        std::printf("one successful beat: not measured (the beat process gave no figures)\n");
    }
    const double iconRatio = median(launches[1]) / median(launches[0]);
    std::printf("start to icon %.2fx the floor (budget 1.5x: %s)\n", iconRatio, iconRatio <= 1.5 ? "ok" : "OVER");
    if (latencies.isEmpty()) {
        std::printf("shortcut to request: no request arrived\n");
    } else {
        const double m = median(latencies);
        std::printf("shortcut press to request on the wire: median %.1f ms, min %.1f, max %.1f (n=%lld; budget 100 ms: %s;"
                    " includes the 80 ms settle wait before reading)\n",
                    m, *std::min_element(latencies.begin(), latencies.end()), *std::max_element(latencies.begin(), latencies.end()),
                    static_cast<long long>(latencies.size()), m <= 100 ? "ok" : "OVER");
    }

    runProgram(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("app"), QStringLiteral("quit")});
    for (QProcess *p : {&floor.process, &floorRequest.process, &tavrin.process, &measured.process, &editor, &trayer, &keyring}) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(2000);
    }
    return 0;
}
