#include "platform.h"

#include <QtGlobal>

namespace platform {

namespace {

class NullElement final : public Element
{
public:
    std::optional<AXValue> attributeValue(QLatin1StringView) const override { return std::nullopt; }
    std::optional<AXValue> parameterizedAttributeValue(QLatin1StringView, const AXValue &) const override
    {
        return std::nullopt;
    }
    std::optional<bool> isAttributeSettable(QLatin1StringView) const override { return std::nullopt; }
    bool setAttributeValue(QLatin1StringView, const AXValue &) override { return false; }
    void setMessagingTimeout(float) override {}
};

} // namespace

ElementRef NullAccessibility::systemWide()
{
    return std::make_shared<NullElement>();
}

ElementRef NullAccessibility::application(qint64)
{
    return std::make_shared<NullElement>();
}

void Platform::fillWithNull()
{
    if (!accessibility)
        accessibility = std::make_unique<NullAccessibility>();
    if (!pasteboard)
        pasteboard = std::make_unique<NullPasteboard>();
    if (!keys)
        keys = std::make_unique<NullKeySynthesizer>();
    if (!modifiers)
        modifiers = std::make_unique<NullModifierState>();
    if (!workspace)
        workspace = std::make_unique<NullWorkspace>();
    if (!screens)
        screens = std::make_unique<FixedScreens>();
    if (!globalKeys)
        globalKeys = std::make_unique<NullGlobalKeys>();
    if (!keyboardLayout)
        keyboardLayout = std::make_unique<NullKeyboardLayout>();
    if (!compositing)
        compositing = std::make_unique<NullCompositing>();
    if (!windowManagement)
        windowManagement = std::make_unique<NullWindowManagement>();
    if (!mouseDown)
        mouseDown = std::make_unique<NullMouseDownMonitor>();
    if (!globalEvents)
        globalEvents = std::make_unique<NullGlobalEventMonitor>();
    if (!accessibilityEvents)
        accessibilityEvents = std::make_unique<NullAccessibilityEvents>();
    if (!panelLook)
        panelLook = std::make_unique<NullPanelLook>();
    if (!screenGrabber)
        screenGrabber = std::make_unique<NullScreenGrabber>();
    if (!focusLocator)
        focusLocator = std::make_unique<NullFocusLocator>();
    if (!session)
        session = std::make_unique<NullSessionWatch>();
}

std::unique_ptr<Platform> createNullPlatform()
{
    auto p = std::make_unique<Platform>();
    p->backendName = QStringLiteral("null");
    p->fillWithNull();
    return p;
}

std::unique_ptr<Platform> createPlatform(const QList<Backend> &backends)
{
    // Trimming makes a value of blanks alone count as unset, which leads to probing.
    const QString wanted = qEnvironmentVariable("TAVRIN_PLATFORM").trimmed();
    if (!wanted.isEmpty()) {
        if (wanted == QLatin1String("null"))
            return createNullPlatform();
        for (const Backend &b : backends) {
            // A backend chosen by name skips its availability probe, and if it fails to start, the
            // null services are used rather than another backend.
            if (b.name == wanted && b.create) {
                if (auto p = b.create())
                    return p;
                qWarning("platform backend \"%s\" failed to start; using none", qPrintable(wanted));
                return createNullPlatform();
            }
        }
        qWarning("unknown platform backend \"%s\"; using none", qPrintable(wanted));
        return createNullPlatform();
    }
    for (const Backend &b : backends) {
        if (b.isAvailable && b.isAvailable() && b.create) {
            if (auto p = b.create())
                return p;
        }
    }
    return createNullPlatform();
}

Platform::~Platform()
{
    // The pointer is null in a moved-from Platform, so only the object that now owns the
    // pasteboard hands it over. This body runs before the members are destroyed, which keeps the
    // other services usable during the handover.
    if (pasteboard)
        pasteboard->handOverBeforeExit();
}

} // namespace platform
