#pragma once

#include "workspace.h"

#include <functional>
#include <optional>

namespace platform {

/**
 * Session state kept current from change notifications, so that reading it costs
 * nothing: no bus call, no X request. For code that asks every fraction of a second.
 * Main thread only.
 */
class SessionWatch
{
public:
    using TerminationHandler = std::function<void(qint64 pid)>;

    SessionWatch() = default;
    virtual ~SessionWatch() = default;
    SessionWatch(const SessionWatch &) = delete;
    SessionWatch &operator=(const SessionWatch &) = delete;

    /// Whether this session announces anything at all.
    virtual bool isAvailable() const { return true; }
    /// Whether this process may use the accessibility service, as last announced.
    virtual bool isAccessibilityTrusted() const = 0;
    /// The frontmost application as of the last focus change.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    /// Calls the handler (on the main thread) once the process `pid` has ended. Watching
    /// a process twice, or one that has already ended, reports it at most once.
    virtual void watchTermination(qint64 pid) = 0;
    virtual void setTerminationHandler(TerminationHandler handler) = 0;
};

/// A session that announces nothing: no trust, no frontmost application.
class NullSessionWatch final : public SessionWatch
{
public:
    bool isAvailable() const override { return false; }
    bool isAccessibilityTrusted() const override { return false; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
    void watchTermination(qint64) override {}
    void setTerminationHandler(TerminationHandler) override {}
};

} // namespace platform
