/*
 * Presents a platform's trust answer as a switch, asking the service each time rather than keeping
 * a copy.
 */
#include "accessibilitytrust.h"

#include "platform/accessibility.h"

AccessibilityTrust::AccessibilityTrust(platform::Accessibility &accessibility, bool reachesRunning, QObject *parent)
    : AccessibilitySwitch(parent)
    , m_accessibility(accessibility)
    , m_reachesRunning(reachesRunning)
{
}

bool AccessibilityTrust::isOn() const
{
    return m_accessibility.isProcessTrusted();
}

void AccessibilityTrust::turnOn()
{
    // Read before the request, so that changed is emitted only when the answer differs.
    const bool before = isOn();
    const bool after = m_accessibility.requestTrust();
    if (after != before)
        Q_EMIT changed(after);
}
