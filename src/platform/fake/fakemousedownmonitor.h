/*
 * Stores handlers under rising handles and runs them in that order, inside click() itself,
 * whenever a test simulates a press.
 */
#pragma once

#include "platform/mousedownmonitor.h"

#include <map>

namespace platform::fake {

/// A monitor the test clicks by hand.
class FakeMouseDownMonitor final : public MouseDownMonitor
{
public:
    std::optional<Handle> add(Handler handler) override
    {
        if (refuse)
            return std::nullopt;
        m_handlers.emplace(m_next, std::move(handler));
        return m_next++;
    }
    void remove(Handle handle) override { m_handlers.erase(handle); }

    /// A press in another application.
    void click(MouseButton button = MouseButton::Left)
    {
        // Iterating over a copy lets a handler remove itself without invalidating the loop;
        // handlers added meanwhile wait for the next click.
        const auto copy = m_handlers;
        for (const auto &[handle, handler] : copy)
            handler({button, QPointF(10, 10)});
    }
    int handlerCount() const { return int(m_handlers.size()); }
    bool refuse = false;

private:
    std::map<Handle, Handler> m_handlers;
    Handle m_next = 1;
};

} // namespace platform::fake
