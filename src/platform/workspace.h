#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

/// The application that has the user's focus.
struct RunningApplication {
    qint64 pid = 0;
    QString identifier;       ///< desktop file id or WM_CLASS; the "bundle identifier"
    std::uint64_t window = 0; ///< native top-level window, 0 when unknown
    friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

/// Frontmost-application queries of the desktop session.
class Workspace
{
public:
    Workspace() = default;
    virtual ~Workspace() = default;
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    /// The frontmost application, absent when there is none or the session cannot tell.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
};

/// A workspace that knows of no application (no desktop session).
class NullWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

} // namespace platform
