#pragma once

#include "platform/accessibilityevents.h"

#include <memory>

namespace platform::x11 {

/// Selection and focus events from AT-SPI ("object:text-selection-changed",
/// "object:state-changed:focused"). The listener runs on the AtspiThread, which reads
/// what the event is about (role, states, the selected text unless it is a password
/// field, its extents) and hands it to the main thread.
class AtspiAccessibilityEvents final : public AccessibilityEvents
{
public:
    /// Call on the main thread.
    AtspiAccessibilityEvents();
    ~AtspiAccessibilityEvents() override;

    bool isAvailable() const override;
    std::optional<Handle> add(Handler handler) override;
    void remove(Handle handle) override;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

/// The backend's one call: `platform.accessibilityEvents = createAtspiAccessibilityEvents();`.
std::unique_ptr<AccessibilityEvents> createAtspiAccessibilityEvents();

} // namespace platform::x11
