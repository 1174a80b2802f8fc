#pragma once

#include "a11ystatus.h"
#include "platform/accessibility.h"

#include <memory>

namespace platform {
class Workspace;
}

namespace platform::x11 {

/// The accessibility service answered from AT-SPI. Every libatspi call runs on the
/// AtspiThread; the focused object is tracked from focus events. When it lost its focus
/// with nothing else gaining it (a keyboard grab: a global shortcut, a popup menu), the
/// object that had it last stands while it still shows in the frontmost application;
/// when none was seen, it is found by a search of the application's tree. Trust is the
/// bus's IsEnabled switch as last announced, never asked per use.
class AtspiAccessibility final : public Accessibility
{
public:
    /// `workspace` tells the system-wide element which application is frontmost; it must
    /// outlive this object. Null: the last focused object of any application.
    explicit AtspiAccessibility(const Workspace *workspace);
    ~AtspiAccessibility() override;

    ElementRef systemWide() override;
    ElementRef application(qint64 pid) override;
    bool isProcessTrusted() const override;
    bool requestTrust() override;
    bool hasService() const override;
    void watchTrust(QObject *context, std::function<void()> handler) override;
    bool canUseTextMarkers() const override { return false; }
    bool trustReachesRunningApplications() const override { return false; }
    /// False in a Wayland session: there GTK and Qt report positions within their window.
    bool positionsAreOnScreen() const override { return m_positionsOnScreen; }

private:
    const Workspace *m_workspace;
    bool m_positionsOnScreen = true;
    ElementRef m_systemWide;
    std::unique_ptr<A11yStatus> m_status;
};

} // namespace platform::x11
