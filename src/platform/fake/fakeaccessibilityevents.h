/*
 * Keeps handlers in a map under rising handles and calls them in that order, on the sender's
 * thread, for each event a test sends. Nothing is locked, so one thread must do it all.
 */
#pragma once

#include "platform/accessibilityevents.h"

#include <map>
#include <vector>

namespace platform::fake {

/// Delivers the events a test sends to every installed handler.
class FakeAccessibilityEvents final : public AccessibilityEvents
{
public:
    explicit FakeAccessibilityEvents(bool available = true) : m_available(available) {}

    bool isAvailable() const override { return m_available; }
    std::optional<Handle> add(Handler handler) override
    {
        if (!m_available)
            return std::nullopt;
        const Handle handle = m_next++;
        m_handlers.emplace(handle, std::move(handler));
        return handle;
    }
    void remove(Handle handle) override { m_handlers.erase(handle); }

    void send(const AccessibilityEvent &event)
    {
        // Copied first so that a handler may add or remove handlers while running; one removed
        // midway still gets this event.
        std::vector<Handler> due;
        for (const auto &[handle, handler] : m_handlers)
            due.push_back(handler);
        for (const Handler &handler : due)
            handler(event);
    }
    int handlerCount() const { return int(m_handlers.size()); }

private:
    bool m_available;
    std::map<Handle, Handler> m_handlers;
    Handle m_next = 1;
};

} // namespace platform::fake
