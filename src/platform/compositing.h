#pragma once

namespace platform {

/// Whether the desktop composites windows, so that translucent windows and soft shadows
/// show as drawn. Without it a window's transparent pixels show as black.
class Compositing
{
public:
    Compositing() = default;
    virtual ~Compositing() = default;
    Compositing(const Compositing &) = delete;
    Compositing &operator=(const Compositing &) = delete;

    /// Whether this session can tell at all.
    virtual bool isAvailable() const { return true; }
    /// Asked each time a window is shown: a compositor may start or stop at any time.
    virtual bool isActive() const = 0;
};

/// A session that cannot tell: windows are drawn as on the usual, composited desktop.
class NullCompositing final : public Compositing
{
public:
    bool isAvailable() const override { return false; }
    bool isActive() const override { return true; }
};

/// A fixed answer (tests, sessions that cannot tell).
class FixedCompositing final : public Compositing
{
public:
    explicit FixedCompositing(bool active) : m_active(active) {}
    bool isActive() const override { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    bool m_active;
};

} // namespace platform
