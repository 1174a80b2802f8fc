#include "waylandsessionwatch.h"

#include "platform/accessibility.h"
#include "platform/atspi/atspithread.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>


namespace platform::wayland {

using x11::AtspiThread;

namespace {

const char *const activate = "window:activate";
const char *const deactivate = "window:deactivate";

QString programOf(qint64 pid, AtspiAccessible *source)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    QString name;
    if (AtspiAccessible *app = atspi_accessible_get_application(source, nullptr)) {
        gchar *n = atspi_accessible_get_name(app, nullptr);
        name = QString::fromUtf8(n);
        g_free(n);
        g_object_unref(app);
    }
    return name;
}

// On the accessibility thread. The process id comes from the bus daemon, never from the
// application itself (which may be us, blocked on this thread).
void onWindowEvent(AtspiEvent *event, void *data)
{
    auto *watch = static_cast<WaylandSessionWatch *>(data);
    if (!event || !event->source || !event->type)
        return;
    const qint64 pid = atspi_accessible_get_process_id(event->source, nullptr);
    if (pid <= 0)
        return;
    if (g_strcmp0(event->type, activate) == 0) {
        const RunningApplication app{pid, programOf(pid, event->source), 0};
        QMetaObject::invokeMethod(watch, [watch, app] { watch->activated(app); }, Qt::QueuedConnection);
    } else if (g_strcmp0(event->type, deactivate) == 0) {
        QMetaObject::invokeMethod(watch, [watch, pid] { watch->deactivated(pid); }, Qt::QueuedConnection);
    }
}

} // namespace

WaylandSessionWatch::WaylandSessionWatch(const Workspace &workspace, const Accessibility &accessibility, QObject *parent)
    : QObject(parent), m_accessibility(accessibility)
{
    AtspiThread::instance().run([this] {
        if (!AtspiThread::instance().connected())
            return;
        AtspiEventListener *listener = atspi_event_listener_new(onWindowEvent, this, nullptr);
        m_listening = atspi_event_listener_register(listener, activate, nullptr)
            && atspi_event_listener_register(listener, deactivate, nullptr);
        m_listener = listener;
    });
    // Our own windows: as Qt sees them, whatever our own accessibility bridge says.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const qint64 self = QCoreApplication::applicationPid();
            if (state == Qt::ApplicationActive)
                activated({self, QCoreApplication::applicationName(), 0});
            else
                deactivated(self);
        });
    }
    m_front = workspace.frontmostApplication();
}

WaylandSessionWatch::~WaylandSessionWatch()
{
    // Deregistered on the thread the callbacks run on: none runs once this returns, and
    // what one queued before is dropped with this object.
    if (m_listener) {
        AtspiThread::instance().run([this] {
            auto *listener = static_cast<AtspiEventListener *>(m_listener);
            atspi_event_listener_deregister(listener, activate, nullptr);
            atspi_event_listener_deregister(listener, deactivate, nullptr);
            g_object_unref(listener);
        });
    }
}

bool WaylandSessionWatch::isAccessibilityTrusted() const
{
    return m_accessibility.isProcessTrusted(); // a watched value there, no bus call
}

void WaylandSessionWatch::activated(const RunningApplication &application)
{
    m_front = application;
}

void WaylandSessionWatch::deactivated(qint64 pid)
{
    // Another window's activation may have come first: only the frontmost one's counts.
    if (m_front && m_front->pid == pid)
        m_front.reset();
}

void WaylandSessionWatch::watchTermination(qint64 pid)
{
    m_ended.watch(pid);
}

} // namespace platform::wayland
