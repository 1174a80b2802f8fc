/*
 * Drives the desktop a test runs in by starting command-line tools and reading what they print. A
 * window manager acts on a request some time after the tool has sent it, so functions that change
 * the desktop mostly send the request and then poll with waitUntil() until a query shows the
 * result. Queries that fail give an empty value, 0 or nullopt, which such a poll takes as "not
 * yet". App ties a process to its first visible window: start() finds the window and activate()
 * brings it forward. The rest prepares what the application needs, such as a keyring, and handles
 * Wayland clients.
 */
#include "desktoptools.h"

#include "testtls.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace DesktopTools {

// Reads the clipboard as the given target. The program that owns the selection has to answer, so
// the wait is limited to five seconds.
Result xclip(const QString &target)
{
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), target}, 5000);
}

Result xdotool(const QStringList &args, int timeoutMs)
{
    return run(QStringLiteral("xdotool"), args, timeoutMs);
}

// 0 stands for no active window or a failed query, and so equals no real window id.
quint64 activeWindow()
{
    const Result r = xdotool({QStringLiteral("getactivewindow")});
    return r.exitCode == 0 ? r.out.trimmed().toULongLong() : 0;
}

QRect windowGeometry(quint64 window)
{
    const Result r = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    if (r.exitCode != 0)
        return {};
    // Width and height start at -1 so that output without them gives a null rectangle. WIDTH=300
    // and HEIGHT=200 with X=10 and Y=20 give QRect(10, 20, 300, 200).
    int x = 0, y = 0, width = -1, height = -1;
    for (const QByteArray &line : r.out.split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1);
        if (line.startsWith("X="))
            x = value.toInt();
        else if (line.startsWith("Y="))
            y = value.toInt();
        else if (line.startsWith("WIDTH="))
            width = value.toInt();
        else if (line.startsWith("HEIGHT="))
            height = value.toInt();
    }
    return width < 0 || height < 0 ? QRect() : QRect(x, y, width, height);
}

// The text after the first equals sign: "_NET_WM_DESKTOP(CARDINAL) = 2" gives "2". For a property
// that is not set xprop prints no equals sign, so the result is empty, as it is on failure.
QString windowProperty(quint64 window, const QString &name)
{
    const Result r = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), name});
    const QString out = QString::fromUtf8(r.out).trimmed();
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    return r.exitCode != 0 || eq < 0 ? QString() : out.mid(eq + 1).trimmed();
}

// A number kept on the root window. The exit code need not be looked at: without an equals sign,
// or with anything but a single number after it, `ok` stays false and nullopt is returned.
static std::optional<quint32> rootCardinal(const QString &name)
{
    const Result r = run(QStringLiteral("xprop"), {QStringLiteral("-root"), name});
    const QString out = QString::fromUtf8(r.out).trimmed();
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    bool ok = false;
    const quint32 value = eq < 0 ? 0 : out.mid(eq + 1).trimmed().toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

int workspaceCount()
{
    return int(rootCardinal(QStringLiteral("_NET_NUMBER_OF_DESKTOPS")).value_or(0));
}

std::optional<quint32> currentWorkspace()
{
    return rootCardinal(QStringLiteral("_NET_CURRENT_DESKTOP"));
}

// Makes sure there are at least `count` workspaces and never lowers their number. The window
// manager is asked first, with a quarter of the usual wait, so that one which ignores the request
// does not use up the time for the settings tried next.
bool ensureWorkspaces(int count)
{
    if (workspaceCount() >= count)
        return true;
    xdotool({QStringLiteral("set_num_desktops"), QString::number(count)});
    if (waitUntil([count] { return workspaceCount() >= count; }, waitTimeoutMs / 4))
        return true;
    // GNOME makes workspaces as they fill unless told to keep a fixed number, as its
    // Multitasking settings do.
    run(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.mutter"), QStringLiteral("dynamic-workspaces"),
                                      QStringLiteral("false")});
    run(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.wm.preferences"),
                                      QStringLiteral("num-workspaces"), QString::number(count)});
    // The exit codes of gsettings are not looked at; only the number of workspaces decides.
    return waitUntil([count] { return workspaceCount() >= count; });
}

// Workspaces count from 0. The tool's success only means the request was sent, so the root window
// is read until it names the new workspace; one that does not exist ends in a timeout and false.
bool switchWorkspace(quint32 index)
{
    if (xdotool({QStringLiteral("set_desktop"), QString::number(index)}).exitCode != 0)
        return false;
    return waitUntil([index] { return currentWorkspace() == index; });
}

// A window shown on all workspaces has 4294967295 here by the window manager convention; that fits
// the type and is returned as it stands.
std::optional<quint32> windowWorkspace(quint64 window)
{
    bool ok = false;
    const quint32 value = windowProperty(window, QStringLiteral("_NET_WM_DESKTOP")).toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// X calls a window viewable when it and all its ancestors are mapped. One covered by other windows
// still counts.
bool isViewable(quint64 window)
{
    const Result r = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    return r.exitCode == 0 && r.out.contains("Map State: IsViewable");
}

static std::optional<QPoint> pointer()
{
    const Result r = xdotool({QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    if (r.exitCode != 0)
        return std::nullopt;
    QPoint at;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.startsWith("X="))
            at.setX(line.mid(2).toInt());
        else if (line.startsWith("Y="))
            at.setY(line.mid(2).toInt());
    }
    return at;
}

bool movePointer(QPoint device)
{
    // Not `mousemove --sync`: it waits for a motion that never comes when the pointer is
    // already there.
    if (xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())}).exitCode != 0)
        return false;
    // A failed query gives nullopt, which equals no point, so it is simply asked again.
    return waitUntil([&] { return pointer() == device; });
}

// Presses at `from`, moves twice and releases at `to`. The stop on the way gives a motion with the
// button held before the jump to the end: from (100, 100) it is at (140, 120). True means the
// events were sent, not that anything took the drop.
bool drag(QPoint from, QPoint to)
{
    const QPoint past = from + QPoint(40, 20);
    return xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()), QStringLiteral("mousedown"),
                    QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(past.x()), QString::number(past.y()),
                    QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
                    QStringLiteral("1")})
               .exitCode
        == 0;
}

bool keys(const QStringList &sequence)
{
    return run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + sequence).exitCode == 0;
}

// Processes of this name on the same X display. One that ends during the walk can no longer be
// opened and is skipped.
QList<qint64> processesNamed(const QString &name)
{
    QList<qint64> found;
    const QByteArray display = qgetenv("DISPLAY");
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // The kernel keeps only 15 characters of a name, so "gnome-keyring-daemon" is compared as
        // "gnome-keyring-d".
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15).toUtf8())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // Entries are separated by NUL and compared whole, so display :1 does not match :10.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("DISPLAY=" + display))
            found.append(pid);
    }
    return found;
}

// An empty list means the process has no visible window; nullopt means the search itself failed.
std::optional<QList<QByteArray>> visibleWindowsOf(qint64 pid)
{
    const Result r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    // No match is exit 1 with nothing said; an X error is said on stderr.
    if (r.exitCode != 0 && (r.exitCode != 1 || !r.err.trimmed().isEmpty()))
        return std::nullopt;
    QList<QByteArray> windows;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.trimmed().isEmpty())
            windows.append(line.trimmed());
    }
    return windows;
}

QByteArray waitForWindowOf(qint64 pid, int timeoutMs)
{
    QByteArray window;
    waitUntil([&] {
        const auto windows = visibleWindowsOf(pid);
        // Set anew on each try, so a failed search leaves no id from an earlier one behind.
        window = windows && !windows->isEmpty() ? windows->first() : QByteArray();
        return !window.isEmpty();
    }, timeoutMs);
    return window;
}

QByteArray windowTree()
{
    Result r;
    // A window that goes away while the tree is walked can make xwininfo fail, so the listing is
    // tried again.
    waitUntil([&] {
        r = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        return r.exitCode == 0;
    });
    return r.exitCode == 0 ? r.out : QByteArray();
}

// Splits one screen of 1600 by 1000 into two monitors: 900 and 700 wide side by side, or 400 and
// 600 high one above the other. The primary one starts at (900, 0) or (0, 400), so its origin is
// not that of the screen.
bool setUpMonitors(Monitors layout)
{
    const bool left = layout == Monitors::LeftOfPrimary;
    const char *commands = left ? "xrandr --setmonitor primary 700/185x1000/265+900+0 screen >/dev/null"
                                  " && xrandr --setmonitor left 900/238x1000/265+0+0 none >/dev/null && xrandr --output screen --primary"
                                : "xrandr --setmonitor primary 1600/423x600/159+0+400 screen >/dev/null"
                                  " && xrandr --setmonitor above 1600/423x400/106+0+0 none >/dev/null && xrandr --output screen --primary";
    if (std::system(commands) != 0) {
        std::fprintf(stderr, "cannot set up the monitors\n");
        return false;
    }
    // Qt reads this when it sets up its screens, so it must be set before the application object
    // is made. Processes started later inherit it. The names are those given to xrandr above.
    qputenv("QT_SCREEN_SCALE_FACTORS", left ? "left=1.5;primary=1" : "above=2;primary=1");
    return true;
}

// A small half-transparent image; sides of different length show up a swap of width and height.
QByteArray pngBytes()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// On false the process may still be running, and stop() ends it. Starting again replaces the
// QProcess, whose destructor kills a process that still runs.
bool App::start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, args);
    if (!m_process->waitForStarted(5000))
        return false;
    // Mapped windows only: a GTK program's first window is an unmapped leader.
    m_window = waitForWindowOf(pid());
    return !m_window.isEmpty() && activate();
}

bool App::activate()
{
    // Asked again until it holds: a window that has just been mapped may not be the window
    // manager's yet, and xdotool then fails at once (no _NET_WM_DESKTOP) or waits in vain.
    return waitUntil([&] {
        if (activeWindow() == windowId())
            return true;
        // The result is left aside, since the active window read next is what decides. The time
        // limit keeps a wait in vain from using up the whole poll.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)}, 5000);
        return activeWindow() == windowId();
    });
}

// Asks the process to end and kills it if it does not, so this can take up to twice `timeoutMs`.
void stop(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
    }
}

void App::stop()
{
    if (!m_process)
        return;
    DesktopTools::stop(*m_process, 3000);
    m_process.reset();
}

bool startEditor(App &app, const QString &folder, const QString &text, const QProcessEnvironment &env, QString *path)
{
    // Gives each note of this test process its own file name, even in the same folder.
    static int notes = 0;
    const QString file = QDir(folder).filePath(QStringLiteral("note%1.txt").arg(++notes));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        return false;
    f.close();
    if (path)
        *path = file;
    // With its server off, mousepad opens the file in this process instead of handing it to a
    // running one; App finds the window by process id.
    return app.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file}, env);
}

// In the foreground the daemon stays a child of `daemon`, so the caller can stop it. It is ready
// once its name is on the session bus.
bool startKeyring(QProcess &daemon)
{
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    if (!daemon.waitForStarted(10000))
        return false;
    daemon.write("tavrin-test-password");
    // The daemon reads the password up to the end of input, so the channel has to be closed.
    daemon.closeWriteChannel();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, startTimeoutMs);
}

// The key is passed apart from the arguments, so it does not show in the process list.
bool storeKey(const QString &provider, const QByteArray &key)
{
    return runProgram(qEnvironmentVariable("TAVRIN_BINARY"), {QStringLiteral("key"), QStringLiteral("set"), provider},
                      QProcessEnvironment::systemEnvironment(), key, startTimeoutMs)
               .exitCode
        == 0;
}

// A key in the tester's own environment must not reach the application, so it is taken out. The Qt
// variable turns accessibility on without a screen reader running.
QProcessEnvironment trayAppEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    TestTls::trust(env);
    env.remove(QStringLiteral("TAVRIN_API_KEY"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

// XDG_STATE_HOME has to be set; there is no fallback to the home folder.
static QString caretLogPath()
{
    return qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/tavrin/caret.log");
}

QString caretLog()
{
    QFile file(caretLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool startTrayApp(QProcess &app)
{
    // Lines left by an earlier run would otherwise satisfy the wait for "registered:" below.
    QFile::remove(caretLogPath());
    app.setProcessEnvironment(trayAppEnvironment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(qEnvironmentVariable("TAVRIN_BINARY"), {});
    if (!app.waitForStarted(10000))
        return false;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // The bus name comes first, then two "registered:" lines in the log; each wait has the full
    // time limit. On false the process may still be running.
    return waitUntil([&] { return bus->isServiceRegistered(QStringLiteral("app.tavrin.Tavrin")).value(); }, startTimeoutMs)
        && waitUntil([] { return caretLog().count(QLatin1String("registered:")) >= 2; }, startTimeoutMs);
}

QString accessibleTexts(qint64 pid)
{
    // Debian's own Python, which has the accessibility bindings.
    return QString::fromUtf8(run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TAVRIN_ATSPI_TEXTS_SCRIPT), QString::number(pid)}).out);
}

// Unlike visibleWindowsOf(), this does not tell a failed search from no windows. Blank lines read
// as 0 and are dropped.
QList<quint64> visibleWindows(qint64 pid)
{
    QList<quint64> windows;
    const Result r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    for (const QByteArray &line : r.out.split('\n')) {
        if (const quint64 id = line.trimmed().toULongLong())
            windows.append(id);
    }
    return windows;
}

bool compositorOffers(const QString &interface)
{
    const QString script = qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/tests/desktop/sessionwait.py");
    return run(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("5"), QStringLiteral("wayland:") + interface}).exitCode == 0;
}

QProcessEnvironment nativeWaylandEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    // Without DISPLAY there is no X server to fall back on, so a GTK program runs on Wayland or
    // not at all.
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

bool wlCopy(const QString &type, const QByteArray &bytes)
{
    QProcess p;
    p.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), type});
    if (!p.waitForStarted(5000))
        return false;
    p.write(bytes);
    // wl-copy reads up to the end of input and would wait on without this. It then leaves a
    // background process to serve the clipboard, so its own exit can be waited for.
    p.closeWriteChannel();
    return p.waitForFinished(waitTimeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace DesktopTools
