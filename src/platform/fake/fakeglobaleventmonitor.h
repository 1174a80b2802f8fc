/*
 * Keeps event handlers in memory and calls those whose type matches an event the test sends.
 * Handles count up from 1 and key an ordered map, so handlers run in the order they were added.
 */
#pragma once

#include "platform/globaleventmonitor.h"

#include <map>
#include <vector>

namespace platform::fake {

/// Delivers the events a test sends to the handlers installed for their type.
class FakeGlobalEventMonitor final : public GlobalEventMonitor
{
public:
    std::optional<Handle> add(GlobalEvent::Type type, Handler handler) override
    {
        const Handle handle = m_next++;
        m_handlers.emplace(handle, Entry{type, std::move(handler)});
        return handle;
    }
    void remove(Handle handle) override { m_handlers.erase(handle); }

    void send(const GlobalEvent &event)
    {
        // Copied first so a handler may add or remove handlers; one removed during this send still
        // gets the event.
        std::vector<Handler> due;
        for (const auto &[handle, entry] : m_handlers)
            if (entry.type == event.type)
                due.push_back(entry.handler);
        for (const Handler &handler : due)
            handler(event);
    }
    int handlerCount() const { return int(m_handlers.size()); }

private:
    struct Entry {
        GlobalEvent::Type type;
        Handler handler;
    };
    std::map<Handle, Entry> m_handlers;
    Handle m_next = 1;
};

} // namespace platform::fake
