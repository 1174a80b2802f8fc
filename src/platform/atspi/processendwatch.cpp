#include "processendwatch.h"

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::x11 {

ProcessEndWatch::ProcessEndWatch(QObject *parent)
    : QObject(parent)
{
}

ProcessEndWatch::~ProcessEndWatch()
{
    for (QSocketNotifier *n : std::as_const(m_processes)) {
        ::close(int(n->socket()));
        delete n;
    }
}

void ProcessEndWatch::watch(qint64 pid)
{
    if (pid <= 0 || m_processes.contains(pid))
        return;
    // A pidfd becomes readable when its process ends.
    const long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_processes.insert(pid, notifier);
    connect(notifier, &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
}

void ProcessEndWatch::ended(qint64 pid)
{
    QSocketNotifier *notifier = m_processes.take(pid);
    if (!notifier)
        return;
    notifier->setEnabled(false);
    ::close(int(notifier->socket()));
    notifier->deleteLater();
    if (m_onEnded)
        m_onEnded(pid);
}

} // namespace platform::x11
