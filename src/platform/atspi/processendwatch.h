#pragma once

#include "platform/sessionwatch.h"

#include <QHash>
#include <QObject>

class QSocketNotifier;

namespace platform::x11 {

/// Process ends from a pidfd per watched process, each reported once to the handler; a
/// process already gone (or a kernel without pidfds) is never reported. Main thread.
class ProcessEndWatch final : public QObject
{
    Q_OBJECT

public:
    explicit ProcessEndWatch(QObject *parent = nullptr);
    ~ProcessEndWatch() override;

    void watch(qint64 pid);
    void setHandler(SessionWatch::TerminationHandler handler) { m_onEnded = std::move(handler); }

private:
    void ended(qint64 pid);

    QHash<qint64, QSocketNotifier *> m_processes;
    SessionWatch::TerminationHandler m_onEnded;
};

} // namespace platform::x11
