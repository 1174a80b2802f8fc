/*
 * Wraps a real accessibility service so that selected text can be read but not written. The
 * elements given out by systemWide and application are wrapped, and an element that comes back as
 * an attribute's value is wrapped too, so a caller who walks from one element to the next by
 * attributes keeps meeting the refusal. It sits both in the question whether the attribute can be
 * set and in the write itself, so a caller who asks first and one who just writes are both told
 * false.
 */
#pragma once

#include "platform/accessibility.h"

#include <memory>

/// The session's real accessibility with one thing held back: no element offers its
/// selected text for editing, so a Replace takes the paste route with a real editor.
/// Everything else goes through to the real service.
class PasteOnlyAccessibility final : public platform::Accessibility
{
public:
    // Keeps a reference to the service, which must outlive this object.
    explicit PasteOnlyAccessibility(platform::Accessibility &real) : m_real(real) {}

    platform::ElementRef systemWide() override { return wrap(m_real.systemWide()); }
    platform::ElementRef application(qint64 pid) override { return wrap(m_real.application(pid)); }
    bool isProcessTrusted() const override { return m_real.isProcessTrusted(); }
    bool requestTrust() override { return m_real.requestTrust(); }
    bool hasService() const override { return m_real.hasService(); }
    bool trustReachesRunningApplications() const override { return m_real.trustReachesRunningApplications(); }
    void watchTrust(QObject *context, std::function<void()> handler) override { m_real.watchTrust(context, std::move(handler)); }
    bool canUseTextMarkers() const override { return m_real.canUseTextMarkers(); }

private:
    class Element final : public platform::Element
    {
    public:
        explicit Element(platform::ElementRef real) : m_real(std::move(real)) {}
        std::optional<platform::AXValue> attributeValue(QLatin1StringView attribute) const override
        {
            std::optional<platform::AXValue> value = m_real->attributeValue(attribute);
            if (value) {
                // A null element goes back as it came: an Element around it would dereference null
                // at its first call.
                if (const auto *element = std::get_if<platform::ElementRef>(&*value); element && *element)
                    return wrap(*element);
            }
            return value;
        }
        std::optional<platform::AXValue> parameterizedAttributeValue(QLatin1StringView attribute,
                                                                     const platform::AXValue &parameter) const override
        {
            return m_real->parameterizedAttributeValue(attribute, parameter);
        }
        std::optional<bool> isAttributeSettable(QLatin1StringView attribute) const override
        {
            // False, not an empty optional: the answer is a definite no, not "unknown".
            if (attribute == platform::ax::SelectedText)
                return false;
            return m_real->isAttributeSettable(attribute);
        }
        bool setAttributeValue(QLatin1StringView attribute, const platform::AXValue &value) override
        {
            // Refused before the real element is reached, so the text in the editor stays as it
            // was.
            if (attribute == platform::ax::SelectedText)
                return false;
            return m_real->setAttributeValue(attribute, value);
        }
        void setMessagingTimeout(float seconds) override { m_real->setMessagingTimeout(seconds); }

    private:
        platform::ElementRef m_real;
    };

    static platform::ElementRef wrap(platform::ElementRef real) { return std::make_shared<Element>(std::move(real)); }

    platform::Accessibility &m_real;
};
