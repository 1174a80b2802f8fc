/*
 * Finds the frontmost application in two steps: a flag that follows Qt's own activity answers for
 * this process, and only when it is false are the applications on the accessibility bus walked for
 * an active window. The walk runs on the accessibility thread while the caller waits for its
 * result. The flag is written from Qt's state signal and read by whichever thread asks, hence an
 * atomic. Process checks and opening the settings use neither the flag nor the bus.
 */
#include "waylandworkspace.h"

#include "platform/atspi/atspithread.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform::wayland {

using x11::AtspiThread;

namespace {

// A busy application answers late; the walk asks each one a few questions only.
constexpr int requestTimeoutMs = 400;
// Applications and windows looked at, at most: a bus with a runaway client stays cheap.
constexpr int maxApplications = 200;
constexpr int maxWindows = 50;

struct Unref {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, Unref>;

// A defunct object stands for a window already gone, so its ACTIVE state no longer counts.
bool isActive(AtspiAccessible *window)
{
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(window));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)
        && !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

QString nameOf(AtspiAccessible *object)
{
    // The string is ours to free; a failed call gives null, which becomes an empty QString.
    gchar *name = atspi_accessible_get_name(object, nullptr);
    QString s = QString::fromUtf8(name);
    g_free(name);
    return s;
}

// The program's name, as a desktop file or a process list names it.
QString programOf(qint64 pid, const QString &fallback)
{
    // The kernel cuts this name to 15 characters, so a longer program name comes back shortened.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return fallback;
}

// On the accessibility thread.
std::optional<RunningApplication> activeOnBus()
{
    // Without a bus connection, a libatspi call could end the process.
    if (!AtspiThread::instance().connected())
        return std::nullopt;
    static const qint64 ownPid = ::getpid();
    atspi_set_timeout(requestTimeoutMs, requestTimeoutMs);
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    // A failed count is -1: min(-1, 200) stays -1 and the loop runs zero times.
    const int apps = std::min(atspi_accessible_get_child_count(desktop.get(), nullptr), maxApplications);
    for (int i = 0; i < apps; ++i) {
        GPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app)
            continue;
        const qint64 pid = atspi_accessible_get_process_id(app.get(), nullptr);
        if (pid <= 0 || pid == ownPid)
            continue;
        const int windows = std::min(atspi_accessible_get_child_count(app.get(), nullptr), maxWindows);
        for (int w = 0; w < windows; ++w) {
            GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (window && isActive(window.get()))
                return RunningApplication{pid, programOf(pid, nameOf(app.get())), 0};
        }
    }
    return std::nullopt;
}

} // namespace

WaylandWorkspace::WaylandWorkspace()
{
    // Qt's idea of our own activity, copied on the main thread for any thread to read.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Returning here leaves the flag false for good, and since the walk skips our pid, this
    // process is then never reported as frontmost.
    if (!app || QThread::currentThread() != app->thread())
        return;
    // The connection's context object: destroying it disconnects the lambda, which holds this.
    m_follower = std::make_unique<QObject>();
    m_selfActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, m_follower.get(),
                     [this](Qt::ApplicationState state) { m_selfActive = state == Qt::ApplicationActive; });
}

WaylandWorkspace::~WaylandWorkspace() = default;

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication() const
{
    if (m_selfActive) {
        const qint64 pid = QCoreApplication::applicationPid();
        return RunningApplication{pid, programOf(pid, QCoreApplication::applicationName()), 0};
    }
    std::optional<RunningApplication> front;
    // run() returns only once the work is done, so capturing the local by reference is sound.
    AtspiThread::instance().run([&] { front = activeOnBus(); });
    return front;
}

bool WaylandWorkspace::isRunning(const RunningApplication &application) const
{
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists under
    // another user, so only ESRCH counts as ended; an unknown pid (0 or less) counts as running.
    return application.pid <= 0 || ::kill(pid_t(application.pid), 0) == 0 || errno != ESRCH;
}

bool WaylandWorkspace::openAccessibilitySettings()
{
    const QList<QStringList> commands = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
    };
    // A program that is missing or fails to start passes the turn to the next.
    for (const QStringList &command : commands) {
        const QString program = QStandardPaths::findExecutable(command.first());
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return true;
    }
    return false;
}

} // namespace platform::wayland
