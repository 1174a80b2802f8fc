#pragma once

#include <QLatin1StringView>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QObject;

namespace platform {

/// The accessibility vocabulary the algorithms speak: attribute, role and subrole names
/// as the macOS accessibility API writes them. A backend maps its own model onto these.
namespace ax {
// Attributes
inline constexpr QLatin1StringView FocusedUIElement{"AXFocusedUIElement"};
inline constexpr QLatin1StringView Role{"AXRole"};
inline constexpr QLatin1StringView Subrole{"AXSubrole"};
inline constexpr QLatin1StringView Value{"AXValue"};
inline constexpr QLatin1StringView SelectedText{"AXSelectedText"};
inline constexpr QLatin1StringView SelectedTextRange{"AXSelectedTextRange"};
inline constexpr QLatin1StringView Position{"AXPosition"};
inline constexpr QLatin1StringView Size{"AXSize"};
inline constexpr QLatin1StringView Parent{"AXParent"};
inline constexpr QLatin1StringView EditableAncestor{"AXEditableAncestor"};
inline constexpr QLatin1StringView SelectedTextMarkerRange{"AXSelectedTextMarkerRange"};
inline constexpr QLatin1StringView ManualAccessibility{"AXManualAccessibility"};
inline constexpr QLatin1StringView EnhancedUserInterface{"AXEnhancedUserInterface"};
// Parameterised attributes
inline constexpr QLatin1StringView BoundsForRange{"AXBoundsForRange"};
inline constexpr QLatin1StringView BoundsForTextMarkerRange{"AXBoundsForTextMarkerRange"};
inline constexpr QLatin1StringView StringForTextMarkerRange{"AXStringForTextMarkerRange"};
// Roles
inline constexpr QLatin1StringView TextFieldRole{"AXTextField"};
inline constexpr QLatin1StringView TextAreaRole{"AXTextArea"};
inline constexpr QLatin1StringView ComboBoxRole{"AXComboBox"};
inline constexpr QLatin1StringView SearchFieldRole{"AXSearchField"};
inline constexpr QLatin1StringView StaticTextRole{"AXStaticText"};
// Subroles
inline constexpr QLatin1StringView SecureTextFieldSubrole{"AXSecureTextField"};
} // namespace ax

/// A range of text: location and length in UTF-16 code units into an element's value.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

class Element;
/// Elements are shared handles: holding one keeps the remote object addressable.
using ElementRef = std::shared_ptr<Element>;

/// A value the backend keeps to itself (a text-marker range): it can only be handed back
/// to the element that produced it, as the parameter of a parameterised attribute.
struct OpaqueValue {
    std::shared_ptr<const void> handle;
    friend bool operator==(const OpaqueValue &, const OpaqueValue &) = default;
};

/// An attribute value. Rectangles and points are in accessibility screen coordinates:
/// origin at the top-left corner of the primary screen, y growing downwards, points.
using AXValue = std::variant<ElementRef, QString, TextRange, QRectF, QPointF, QSizeF, bool, double, OpaqueValue>;

/// One accessible object of another application (or the system-wide / application root).
///
/// Every call may wait on the other application: it blocks the calling thread for at
/// most the messaging timeout in force, then fails. Failures are absent results, never
/// exceptions. Callable from any thread, also concurrently; the backend serialises
/// internally whatever its library needs.
class Element
{
public:
    Element() = default;
    virtual ~Element() = default;
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;

    /// The attribute's value; absent when the call fails or the attribute is unknown.
    virtual std::optional<AXValue> attributeValue(QLatin1StringView attribute) const = 0;

    /// A parameterised attribute ("AXBoundsForRange" with a TextRange, the text-marker
    /// attributes with an OpaqueValue); absent when the call fails.
    virtual std::optional<AXValue> parameterizedAttributeValue(QLatin1StringView attribute,
                                                               const AXValue &parameter) const = 0;

    /// Whether the attribute can be set; absent when the call fails.
    virtual std::optional<bool> isAttributeSettable(QLatin1StringView attribute) const = 0;

    /// Sets an attribute ("AXSelectedTextRange" with a TextRange, "AXManualAccessibility"
    /// with a bool on an application element); true when the call succeeded.
    /// "AXSelectedText" with a QString edits the text in place where
    /// isAttributeSettable says so: the selection (else nothing, at the caret) gives way to
    /// the string, and the caret ends after it. No key and no clipboard take part; true
    /// only when the element's text reads back as asked.
    virtual bool setAttributeValue(QLatin1StringView attribute, const AXValue &value) = 0;

    /// Bounds later calls on this element. Set on the system-wide element, it becomes the
    /// timeout of every element that has none of its own. Seconds.
    virtual void setMessagingTimeout(float seconds) = 0;
};

/// The accessibility service of the session.
class Accessibility
{
public:
    Accessibility() = default;
    virtual ~Accessibility() = default;
    Accessibility(const Accessibility &) = delete;
    Accessibility &operator=(const Accessibility &) = delete;

    /// The system-wide root; its "AXFocusedUIElement" is the focused element of the
    /// frontmost application. Never null: without a service every call on it fails.
    virtual ElementRef systemWide() = 0;
    /// The root element of the application with this process id. Never null.
    virtual ElementRef application(qint64 pid) = 0;

    /// Whether this process may use the service (on AT-SPI: the bus is reachable and enabled).
    virtual bool isProcessTrusted() const = 0;
    /// Asks for trust (macOS shows a prompt; AT-SPI enables the bus). Returns the new state.
    virtual bool requestTrust() = 0;
    /// Whether the session has an accessibility service at all. Without one nothing can
    /// be granted: callers read through Copy instead of asking for trust.
    virtual bool hasService() const { return true; }
    /// Whether turning trust on reaches applications that are already running (false on
    /// AT-SPI: a toolkit decides at start-up whether to expose its widgets).
    virtual bool trustReachesRunningApplications() const { return true; }
    /// Runs `handler` on the main thread whenever isProcessTrusted() or hasService() has
    /// changed, for as long as `context` lives. A service that never changes never calls.
    virtual void watchTrust(QObject *context, std::function<void()> handler)
    {
        (void)context;
        (void)handler;
    }

    /// Whether the positions elements report are screen positions. False where toolkits
    /// report positions within their own window (Wayland): a selection's place on screen
    /// is then unknown.
    virtual bool positionsAreOnScreen() const { return true; }

    /// Whether text-marker attributes can ever answer (false on AT-SPI: that route is absent).
    virtual bool canUseTextMarkers() const = 0;
};

} // namespace platform
