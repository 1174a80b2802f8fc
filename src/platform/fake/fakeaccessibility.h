#pragma once

#include "platform/accessibility.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace platform::fake {

/// An accessible object whose attributes a test sets. Thread-safe, so the code under
/// test may ask from a worker thread while the test looks on.
class FakeElement final : public Element
{
public:
    using Parameterized = std::function<std::optional<AXValue>(const AXValue &parameter)>;
    /// What a successful write does instead of storing the value (called without the
    /// element's lock, so it may use set()).
    using WriteEffect = std::function<void(FakeElement &element, const AXValue &value)>;

    static std::shared_ptr<FakeElement> create() { return std::make_shared<FakeElement>(); }

    /// Sets (or with std::nullopt removes) an attribute's value.
    void set(QLatin1StringView attribute, std::optional<AXValue> value);
    /// Shorthands for the common attributes.
    void setRole(const QString &role) { set(ax::Role, QString(role)); }
    void setSubrole(const QString &subrole) { set(ax::Subrole, QString(subrole)); }
    void setValue(const QString &value) { set(ax::Value, QString(value)); }
    void setSelectedText(const QString &text) { set(ax::SelectedText, QString(text)); }
    void setSelectedRange(TextRange range) { set(ax::SelectedTextRange, range); }
    void setParent(const ElementRef &parent) { set(ax::Parent, parent); }
    /// The frame in accessibility coordinates, as "AXPosition" and "AXSize".
    void setFrame(const QRectF &frame);

    /// Answers a parameterised attribute ("AXBoundsForRange", ...).
    void setParameterized(QLatin1StringView attribute, Parameterized answer);
    /// Whether isAttributeSettable() says settable; unset means the call fails.
    void setSettable(QLatin1StringView attribute, std::optional<bool> settable);
    /// Whether setAttributeValue() succeeds for this attribute (default: when settable).
    /// A successful write also changes the stored value.
    void setWriteSucceeds(QLatin1StringView attribute, bool succeeds);
    /// Replaces what a successful write of `attribute` does. By default a write stores the
    /// value, except "AXSelectedText": it takes the place of the selected range in
    /// "AXValue" (when both are set), the selection becomes the caret after it, as an
    /// editor's editable text would.
    void setWriteEffect(QLatin1StringView attribute, WriteEffect effect);
    /// Blocks every call for this long, like an application slow to answer.
    void setResponseDelay(int milliseconds);

    /// Every successful or failed write, in order.
    QList<QPair<QString, AXValue>> writes() const;
    std::optional<float> messagingTimeout() const;
    /// Number of calls of any kind made on this element so far.
    int callCount() const;
    /// Whether any call came from the thread of the QCoreApplication.
    bool calledOnMainThread() const;

    std::optional<AXValue> attributeValue(QLatin1StringView attribute) const override;
    std::optional<AXValue> parameterizedAttributeValue(QLatin1StringView attribute,
                                                       const AXValue &parameter) const override;
    std::optional<bool> isAttributeSettable(QLatin1StringView attribute) const override;
    bool setAttributeValue(QLatin1StringView attribute, const AXValue &value) override;
    void setMessagingTimeout(float seconds) override;

private:
    void touch() const;

    mutable QMutex m_mutex;
    QHash<QString, AXValue> m_attributes;
    QHash<QString, Parameterized> m_parameterized;
    QHash<QString, bool> m_settable;
    QHash<QString, bool> m_writeSucceeds;
    QHash<QString, WriteEffect> m_writeEffects;
    QList<QPair<QString, AXValue>> m_writes;
    std::optional<float> m_timeout;
    int m_delayMs = 0;
    mutable int m_calls = 0;
    mutable bool m_onMain = false;
};

/// The accessibility service as a test arranges it: a system-wide element whose
/// "AXFocusedUIElement" the test sets, and one application element per process id.
class FakeAccessibility final : public Accessibility
{
public:
    FakeAccessibility();

    std::shared_ptr<FakeElement> systemWideElement() const { return m_systemWide; }
    /// The element application(pid) answers; created on first use.
    std::shared_ptr<FakeElement> applicationElement(qint64 pid);
    /// Sets the focused element on the system-wide element and on the application `pid`.
    void setFocused(const ElementRef &element, qint64 pid = 0);
    /// Changes the trust as the system would; watchers hear of a change.
    void setTrusted(bool trusted)
    {
        const bool changed = trusted != m_trusted;
        m_trusted = trusted;
        if (changed)
            notifyTrust();
    }
    /// Whether the session has an accessibility service at all (default: yes).
    void setHasService(bool has)
    {
        const bool changed = has != m_service;
        m_service = has;
        if (changed)
            notifyTrust();
    }
    /// What requestTrust() makes of the trust (default: leaves it as it is).
    void setGrantOnRequest(bool grant) { m_grantOnRequest = grant; }
    int trustRequests() const { return m_trustRequests; }
    void setTextMarkers(bool available) { m_markers = available; }

    ElementRef systemWide() override { return m_systemWide; }
    ElementRef application(qint64 pid) override { return applicationElement(pid); }
    bool isProcessTrusted() const override { return m_trusted; }
    bool requestTrust() override
    {
        ++m_trustRequests;
        if (m_grantOnRequest)
            setTrusted(true);
        return m_trusted;
    }
    bool hasService() const override { return m_service; }
    void watchTrust(QObject *context, std::function<void()> handler) override
    {
        m_trustWatchers.append({QPointer<QObject>(context), std::move(handler)});
    }
    bool canUseTextMarkers() const override { return m_markers; }

private:
    void notifyTrust()
    {
        const auto watchers = m_trustWatchers;
        for (const auto &[context, handler] : watchers) {
            if (context && handler)
                handler();
        }
    }

    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_trustWatchers;
    QMutex m_mutex;
    std::shared_ptr<FakeElement> m_systemWide;
    QHash<qint64, std::shared_ptr<FakeElement>> m_applications;
    bool m_trusted = true;
    bool m_service = true;
    bool m_grantOnRequest = false;
    int m_trustRequests = 0;
    bool m_markers = true;
};

} // namespace platform::fake
