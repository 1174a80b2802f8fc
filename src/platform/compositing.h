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

    /// Asked each time a window is shown: a compositor may start or stop at any time.
    virtual bool isActive() const = 0;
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
