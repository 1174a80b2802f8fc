#pragma once

#include "platform/sessionwatch.h"

#include <QSet>

namespace platform::fake {

/// Trust and the frontmost application as a test sets them; terminations on request.
class FakeSessionWatch final : public SessionWatch
{
public:
    void setTrusted(bool trusted) { m_trusted = trusted; }
    void setFrontmost(std::optional<RunningApplication> application) { m_front = std::move(application); }
    /// Ends a process: reports it when it is watched.
    void terminate(qint64 pid)
    {
        if (m_watched.remove(pid) && m_handler)
            m_handler(pid);
    }
    QSet<qint64> watched() const { return m_watched; }

    bool isAccessibilityTrusted() const override { return m_trusted; }
    std::optional<RunningApplication> frontmostApplication() const override { return m_front; }
    void watchTermination(qint64 pid) override { m_watched.insert(pid); }
    void setTerminationHandler(TerminationHandler handler) override { m_handler = std::move(handler); }

private:
    bool m_trusted = true;
    std::optional<RunningApplication> m_front;
    QSet<qint64> m_watched;
    TerminationHandler m_handler;
};

} // namespace platform::fake
