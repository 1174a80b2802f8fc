#pragma once

#include "processrun.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>

/// Helpers for tests that drive a real desktop session (tests/desktop/session.sh).
/// Their bounds are made for a loaded two-core machine: a wait that holds ends at once,
/// so a generous bound only costs time when something is really wrong.
namespace DesktopTools {

/// How long a desktop program may take to start and show its window.
constexpr int startTimeoutMs = 60000;
/// The default bound of one wait for a condition.
constexpr int waitTimeoutMs = 20000;

/// The desktop this session runs (tests/desktop/session.sh): openbox, xfce, gnome or kde.
inline QString desktopName()
{
    return qEnvironmentVariable("TAVRIN_DESKTOP", QStringLiteral("openbox"));
}

using Result = ProcessRun;

/// Runs a tool in this session's environment, bounded by a wait's bound (runProgram).
inline Result run(const QString &program, const QStringList &args, int timeoutMs = waitTimeoutMs)
{
    return runProgram(program, args, QProcessEnvironment::systemEnvironment(), {}, timeoutMs);
}
/// `xdotool ARGS...`.
Result xdotool(const QStringList &args, int timeoutMs = waitTimeoutMs);
/// `xclip -o -selection clipboard -t TARGET`.
Result xclip(const QString &target);
/// `xdotool key --clearmodifiers KEYS...`.
bool keys(const QStringList &sequence);
/// The window that has the keyboard as the window manager says (_NET_ACTIVE_WINDOW); 0 for none.
quint64 activeWindow();
/// Where X has a window (its client area, in X's pixels); an invalid rectangle when unknown.
QRect windowGeometry(quint64 window);
/// Moves the pointer to a point in X's pixels and waits until X has it there.
bool movePointer(QPoint device);
/// Drags with the first button from `from` to `to` (X's pixels), by way of a point past the
/// drag threshold; true once xdotool has released the button.
bool drag(QPoint from, QPoint to);
/// The process ids of running programs named exactly `name` in this session's X display.
QList<qint64> processesNamed(const QString &name);
/// The mapped windows of process `pid` (`xdotool search --onlyvisible --pid`); nullopt when
/// the search broke off. xdotool and xwininfo die of an X error when a window goes away while
/// they walk the tree (a window manager's frame, a menu closing), which a busy session does
/// all the time: ask again.
std::optional<QList<QByteArray>> visibleWindowsOf(qint64 pid);
/// Waits (bounded) until process `pid` has a mapped window; its id, empty when none came.
QByteArray waitForWindowOf(qint64 pid, int timeoutMs = startTimeoutMs);
/// `xwininfo -root -tree`, asked again while it breaks off; empty when it never completed.
QByteArray windowTree();
/// _NET_WM_DESKTOP's value for a window on every workspace.
constexpr quint32 allWorkspaces = 0xFFFFFFFF;
/// How many workspaces the window manager has (_NET_NUMBER_OF_DESKTOPS); 0 when unknown.
int workspaceCount();
/// The workspace the user is on (_NET_CURRENT_DESKTOP); nullopt when unknown.
std::optional<quint32> currentWorkspace();
/// Asks for at least `count` workspaces where there are fewer; true once there are.
bool ensureWorkspaces(int count);
/// Switches to workspace `index` as a pager does; true once the window manager is there.
bool switchWorkspace(quint32 index);
/// The workspace a window is on (_NET_WM_DESKTOP, `allWorkspaces` for every one);
/// nullopt when it has none.
std::optional<quint32> windowWorkspace(quint64 window);
/// X maps the window on the screen (xwininfo's "IsViewable"): the window manager shows it
/// on this workspace.
bool isViewable(quint64 window);
/// A property of a window as xprop prints it after the '=' (trimmed); empty when unset.
QString windowProperty(quint64 window, const QString &name);

/// Monitors laid out on the session's one X screen (its output is "screen"), with Qt's
/// scale for each.
enum class Monitors {
    /// "left", 900×1000 at scale 1.5, beside the 700×1000 "primary" at scale 1.
    LeftOfPrimary,
    /// "above", 1600×400 at scale 2, over the 1600×600 "primary" at scale 1.
    AbovePrimary,
};
/// Sets the monitors up with xrandr and tells Qt their scales (QT_SCREEN_SCALE_FACTORS):
/// call it before the application object exists, which is when Qt reads them. False,
/// with a word on standard error, when xrandr refused.
bool setUpMonitors(Monitors layout);

/// A small translucent PNG.
QByteArray pngBytes();

/// Polls `pred` while the event loop keeps turning; true as soon as it holds.
template<typename Pred>
bool waitUntil(Pred pred, int timeoutMs = waitTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return pred();
}

/// Ends a program: asks it to (SIGTERM), and kills it when it is still there after
/// `timeoutMs`.
void stop(QProcess &process, int timeoutMs = 5000);

/// One application under test with a window; ended (and waited for) when it goes.
class App
{
public:
    ~App() { stop(); }

    /// Starts it and waits (bounded) until its window is mapped, then activates it: it is
    /// ready once the window manager reports its window as the active one.
    bool start(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    /// Activates its window and waits until the window manager reports it active.
    bool activate();
    void stop();

    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QByteArray window() const { return m_window; }
    quint64 windowId() const { return m_window.toULongLong(); }
    QProcess *process() { return m_process.get(); }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_window;
};

/// Opens `text` in mousepad, in a window of its own (App::start), from a new file in
/// `folder`, whose path goes to `path` when given; false when it could not start.
bool startEditor(App &app, const QString &folder, const QString &text,
                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), QString *path = nullptr);

// The tray application under test (`tavrin` with no arguments, TAVRIN_BINARY), as a user
// runs it: its key in the session's keyring, the local HTTPS service trusted.

/// gnome-keyring's secret service, unlocked with a test password; true once it is on the
/// session bus.
bool startKeyring(QProcess &daemon);
/// Stores `key` for `provider` in the keyring, as `tavrin key set PROVIDER` does for a user.
bool storeKey(const QString &provider, const QByteArray &key);
/// The tray application's environment: the local service's certificate trusted
/// (TestTls::certificatePath()), no key from the environment, accessibility on.
QProcessEnvironment trayAppEnvironment();
/// The tray application's caret log (debugCaret) in this profile; empty when there is none.
QString caretLog();
/// Starts the tray application with an empty caret log; true once it owns its bus name and
/// has registered its shortcuts.
bool startTrayApp(QProcess &app);
/// What the accessibility bus shows of one process's windows: the names and texts of its
/// showing objects, one a line, as a screen reader sees them.
QString accessibleTexts(qint64 pid);
/// The mapped windows of one process (_NET_WM_PID).
QList<quint64> visibleWindows(qint64 pid);

/// Whether the Wayland compositor of this session offers the global `interface`.
bool compositorOffers(const QString &interface);
/// `wl-copy --type TYPE` fed `bytes`: another client owns the clipboard once it returns (it
/// stays behind to serve them).
bool wlCopy(const QString &type, const QByteArray &bytes);

/// The environment of a native Wayland client of this session: GTK on Wayland, and no X
/// display for it to fall back to.
QProcessEnvironment nativeWaylandEnvironment();

} // namespace DesktopTools
