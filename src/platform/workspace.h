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

/// Frontmost-application queries of the desktop session. Callable from any thread
/// (the diagnostic log asks from background work).
class Workspace
{
public:
    Workspace() = default;
    virtual ~Workspace() = default;
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    /// The frontmost application, absent when there is none or the session cannot tell.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;

    /// Whether activate() can work in this session.
    virtual bool canActivate() const { return false; }
    /// Brings the application's window to the front and gives it the focus; true when
    /// the request was made (the window manager may still refuse).
    virtual bool activate(const RunningApplication &application) { return false; }
    /// Whether the application is still running (termination is noticed on use).
    virtual bool isRunning(const RunningApplication &application) const { return true; }

    /// Opens the desktop's accessibility settings; false when there is none to open.
    virtual bool openAccessibilitySettings() { return false; }
};

/// A workspace that knows of no application (no desktop session).
class NullWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

} // namespace platform
