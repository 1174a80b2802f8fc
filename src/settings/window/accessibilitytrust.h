#pragma once

#include "platform/accessibilityswitch.h"

namespace platform {
class Accessibility;
}

/// The accessibility switch of a platform's accessibility service: on while the process
/// is trusted, turned on by asking for trust. `isOn` is as cheap as the service's own
/// trust answer (the AT-SPI backend keeps the bus's switch as last announced).
class AccessibilityTrust final : public platform::AccessibilitySwitch
{
    Q_OBJECT
public:
    /// `accessibility` must outlive this object. `reachesRunning`: whether turning it on
    /// reaches applications that are already running.
    AccessibilityTrust(platform::Accessibility &accessibility, bool reachesRunning, QObject *parent = nullptr);

    bool isOn() const override;
    void turnOn() override;
    bool reachesRunningApplications() const override { return m_reachesRunning; }

private:
    platform::Accessibility &m_accessibility;
    bool m_reachesRunning;
};
