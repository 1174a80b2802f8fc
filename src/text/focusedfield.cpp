/*
 * Finds an application's focused accessibility element and works out its caret rectangle, its kind
 * of selection or the lines of a read-only selection. The entry points that take an application
 * start at focusedElement(), which sets the messaging timeout. current() tries the selected range
 * first and falls back on text markers, and both ways end in convert(). For read-only text the
 * search climbs from the focused element through its parents. No answer is kept between calls, and
 * a question the element leaves open gives an absent result or leads to the next way of asking.
 */
#include "focusedfield.h"

#include "core/caretlog.h"
#include "core/textutil.h"
#include "textbridge.h"

#include <QHash>

#include <cmath>
#include <limits>

using platform::AXValue;
using platform::ElementRef;
using platform::TextRange;
namespace ax = platform::ax;

namespace {

// An element without a subrole compares unequal here and so counts as not secure.
bool isSecure(const platform::Element &element)
{
    return TextBridge::string(element, ax::Subrole) == QString(ax::SecureTextFieldSubrole);
}

// The "?" keeps an element without a role usable: isEditable() can still accept it by its other
// attributes, and the log has something to show.
QString roleOf(const platform::Element &element)
{
    return TextBridge::string(element, ax::Role).value_or(QStringLiteral("?"));
}

std::optional<ElementRef> focusedElement(platform::Accessibility &accessibility, qint64 pid)
{
    const ElementRef app = accessibility.application(pid);
    // Set before the first question, so that asking for the focused element is already bound by
    // the short timeout.
    app->setMessagingTimeout(FocusedField::applicationTimeout);
    return TextBridge::element(*app, ax::FocusedUIElement);
}

// Cuts towards zero, so 12.9 gives "12" and -3.7 gives "-3".
QString truncated(qreal v)
{
    // Not finite, or beyond 64 bits: written as the nearest end of the range (0 for NaN).
    if (std::isnan(v))
        return QStringLiteral("0");
    // The limit lies just below 2^63 (about 9.223e18). Converting a double outside the qint64
    // range is undefined in C++, so such values must not reach the cast below.
    if (v >= 9.2e18)
        return QString::number(std::numeric_limits<qint64>::max());
    if (v <= -9.2e18)
        return QString::number(std::numeric_limits<qint64>::min());
    return QString::number(qint64(v));
}

// Serves only to notice a changed text inside a signature. A missing value gives "0".
QString valueHash(const std::optional<QString> &value)
{
    return value ? QString::number(qHash(*value)) : QStringLiteral("0");
}

bool anyInside(const QList<QPointF> &points, const QRectF &frame)
{
    // Four units of slack on each side: a frame from x 100 to 200 accepts points from 96 to 204.
    // An empty list of points is never inside.
    const QRectF grown = frame.adjusted(-4, -4, 4, 4);
    for (const QPointF &p : points) {
        if (grown.contains(p))
            return true;
    }
    return false;
}

QLatin1StringView yesNo(bool b)
{
    return b ? QLatin1StringView("true") : QLatin1StringView("false");
}

} // namespace

const QSet<QString> &FocusedField::textRoles()
{
    static const QSet<QString> roles = {QString(ax::TextFieldRole), QString(ax::TextAreaRole),
                                        QString(ax::ComboBoxRole), QString(ax::SearchFieldRole)};
    return roles;
}

// The three tests run from the cheapest to the last resort: the known roles need no further
// question to the element. Static text is kept out of the settable test but can still pass by its
// editable ancestor, where the mere presence of the attribute is enough.
bool FocusedField::isEditable(const platform::Element &element, const QString &role)
{
    if (textRoles().contains(role))
        return true;
    if (role != ax::StaticTextRole && element.isAttributeSettable(ax::Value).value_or(false))
        return true;
    return element.attributeValue(ax::EditableAncestor).has_value();
}

std::optional<QRectF> FocusedField::convert(const QRectF &rect, const platform::Screens &screens)
{
    // Written as negated comparisons so that a NaN height is refused too. A height of 199 passes,
    // 200 does not.
    if (!(rect.height() > 0) || !(rect.height() < 200))
        return std::nullopt;
    const QList<platform::ScreenInfo> all = screens.screens();
    if (all.isEmpty())
        return std::nullopt;
    QRectF r = platform::Geometry::fromQt(rect, screens.primaryHeight());
    // Has to come before the screen test: a caret may be 0 wide, and QRectF::intersects() is false
    // for a rectangle without width.
    r.setWidth(std::max<qreal>(r.width(), 1));
    for (const platform::ScreenInfo &s : all) {
        if (s.frame.intersects(r))
            return r;
    }
    return std::nullopt;
}

std::optional<QRectF> FocusedField::caretRectFor(const platform::Element &element, TextRange range,
                                              const platform::Screens &screens)
{
    std::optional<QRectF> rect = TextBridge::bounds(element, range);
    // Only a rectangle empty in both directions counts as no answer. One that is 0 wide and 16
    // high is an ordinary caret and is kept.
    if (!rect || (rect->width() <= 0 && rect->height() <= 0)) {
        if (range.location <= 0)
            return std::nullopt;
        // Falls back on the character before the caret and uses its right edge. With location 5,
        // character 4 at x 100 and 8 wide puts the caret at x 108, 1 wide. At location 0 there is
        // no such character, hence the check above.
        const std::optional<QRectF> previous = TextBridge::bounds(element, TextRange{range.location - 1, 1});
        if (!previous)
            return std::nullopt;
        rect = QRectF(previous->x() + previous->width(), previous->y(), 1, previous->height());
    }
    return convert(*rect, screens);
}

// The marker range is handed back to the same element without being looked into. The result stays
// unconverted because current() also needs the raw numbers for the selection guess and the
// signature.
std::optional<QRectF> FocusedField::markerSelectionBounds(const platform::Element &element)
{
    const std::optional<AXValue> markers = element.attributeValue(ax::SelectedTextMarkerRange);
    if (!markers)
        return std::nullopt;
    const std::optional<AXValue> answer = element.parameterizedAttributeValue(ax::BoundsForTextMarkerRange, *markers);
    if (!answer)
        return std::nullopt;
    if (const QRectF *r = std::get_if<QRectF>(&*answer))
        return *r;
    return std::nullopt;
}

// Unlike convert(), this sets no height limit and does not ask whether the frame is on a screen,
// so a tall text area still has a frame.
std::optional<QRectF> FocusedField::frame(const platform::Element &element, const platform::Screens &screens)
{
    const std::optional<AXValue> position = element.attributeValue(ax::Position);
    const std::optional<AXValue> size = element.attributeValue(ax::Size);
    if (!position || !size)
        return std::nullopt;
    const QPointF *p = std::get_if<QPointF>(&*position);
    const QSizeF *s = std::get_if<QSizeF>(&*size);
    if (!p || !s || !(s->width() > 0) || !(s->height() > 0))
        return std::nullopt;
    // The conversion depends on the primary screen's height, so without screens there is no frame
    // either.
    if (screens.screens().isEmpty())
        return std::nullopt;
    return platform::Geometry::fromQt(QRectF(*p, *s), screens.primaryHeight());
}

std::optional<FocusedField> FocusedField::current(platform::Accessibility &accessibility,
                                                  const platform::Screens &screens,
                                                  const platform::RunningApplication &application)
{
    const std::optional<ElementRef> focused = focusedElement(accessibility, application.pid);
    if (!focused) {
        CaretLog::note(QStringLiteral("no focused element"));
        return std::nullopt;
    }
    const platform::Element &element = **focused;
    const QString role = roleOf(element);
    // Secure fields are turned away before their value is asked for, so the text of a password
    // field is not read here.
    if (isSecure(element) || !isEditable(element, role)) {
        CaretLog::note(QStringLiteral("not editable: ") + role);
        return std::nullopt;
    }
    const std::optional<QString> value = TextBridge::string(element, ax::Value);
    // Text of one character or none, once trimmed, is not worth a caret: " a " is refused, "ab"
    // goes on. An element that gives no value at all is let through.
    if (value && TextUtil::graphemeCount(TextUtil::trimmed(*value)) <= 1) {
        CaretLog::note(QStringLiteral("too short: ") + role);
        return std::nullopt;
    }

    // The exact way. If the range is missing or its rectangle cannot be found or converted,
    // control drops through to the text markers.
    if (const std::optional<TextRange> range = TextBridge::range(element, ax::SelectedTextRange)) {
        if (const std::optional<QRectF> rect = caretRectFor(element, *range, screens)) {
            FocusedField field;
            field.element = *focused;
            field.caretRect = *rect;
            field.hasSelection = range->length >= 1;
            // Value hash, location and length: a caret at 5 with nothing selected ends in "|5|0".
            // Moving the caret or typing therefore changes the signature.
            field.signature = valueHash(value) + QLatin1Char('|') + QString::number(range->location) + QLatin1Char('|')
                + QString::number(range->length);
            CaretLog::note(QStringLiteral("ok range: %1, selected %2").arg(role, yesNo(field.hasSelection)));
            return field;
        }
    }

    // Both forms are kept: the converted rectangle becomes caretRect, the raw one feeds the count
    // and the signature below.
    const std::optional<QRectF> raw = markerSelectionBounds(element);
    const std::optional<QRectF> rect = raw ? convert(*raw, screens) : std::nullopt;
    if (!rect) {
        CaretLog::note(QStringLiteral("no caret: %1, value %2")
                           .arg(role, value ? QLatin1StringView("present") : QLatin1StringView("missing")));
        return std::nullopt;
    }
    // Above 0 means a selection. An element that gives its selected text decides by its length,
    // even when that is 0. Otherwise the width has to tell: up to 3 is taken for a bare caret,
    // while 40.7 gives 40.
    qint64 count = 0;
    if (const std::optional<QString> selected = TextBridge::string(element, ax::SelectedText))
        count = TextUtil::graphemeCount(*selected);
    else if (raw->width() > 3)
        count = truncated(raw->width()).toLongLong();

    FocusedField field;
    field.element = *focused;
    field.caretRect = *rect;
    field.hasSelection = count > 0;
    CaretLog::note(QStringLiteral("ok markers: %1, selected %2").arg(role, yesNo(field.hasSelection)));
    // There is no location on this route, so the raw rectangle stands in for it. Cutting off the
    // fractions lets a shift from 10.2 to 10.7 pass as no change.
    field.signature = valueHash(value) + QLatin1Char('|') + QString::number(count) + QLatin1Char('|')
        + truncated(raw->x()) + QLatin1Char(',') + truncated(raw->y()) + QLatin1Char(',') + truncated(raw->width())
        + QLatin1Char(',') + truncated(raw->height());
    return field;
}

std::optional<bool> FocusedField::focusIsEditable(platform::Accessibility &accessibility,
                                                  const platform::RunningApplication &application)
{
    const std::optional<ElementRef> focused = focusedElement(accessibility, application.pid);
    if (!focused)
        return std::nullopt;
    return isEditable(**focused, roleOf(**focused));
}

FocusedField::SelectionState FocusedField::selectionState(platform::Accessibility &accessibility,
                                                          const platform::Screens &screens,
                                                          const platform::RunningApplication &application,
                                                          const QList<QPointF> &mouseAt, bool reading)
{
    const std::optional<ElementRef> focused = focusedElement(accessibility, application.pid);
    if (!focused)
        return SelectionState::notEditable;
    const platform::Element &element = **focused;
    const QString role = roleOf(element);
    if (isSecure(element))
        return SelectionState::notEditable;

    if (isEditable(element, role)) {
        // The mouse test applies only when the frame is known. Without a frame the selection is
        // judged wherever the mouse was.
        if (const std::optional<QRectF> f = frame(element, screens)) {
            if (!anyInside(mouseAt, *f))
                return SelectionState::elsewhere;
        }
        // A range settles the matter alone. The selected text is asked for only when there is
        // none, and if that is missing or empty the answer is `unknown`, because nothing confirmed
        // that the selection is empty.
        if (const std::optional<TextRange> range = TextBridge::range(element, ax::SelectedTextRange))
            return range->length > 0 ? SelectionState::selected : SelectionState::empty;
        const std::optional<QString> selected = TextBridge::string(element, ax::SelectedText);
        return selected && !selected->isEmpty() ? SelectionState::selected : SelectionState::unknown;
    }
    if (reading) {
        CaretLog::note(QStringLiteral("read-only: ") + role);
        return hasReadingSelection(*focused, mouseAt, screens) ? SelectionState::reading : SelectionState::notEditable;
    }
    return SelectionState::notEditable;
}

// Absent means this element has no selection to tell of, and the callers then try its parent. Any
// present result, even an empty one, ends their climb here.
std::optional<QString> FocusedField::selectedReadingText(const platform::Element &element)
{
    if (std::optional<QString> selected = TextBridge::string(element, ax::SelectedText); selected && !selected->isEmpty())
        return selected;
    const std::optional<AXValue> markers = element.attributeValue(ax::SelectedTextMarkerRange);
    if (!markers)
        return std::nullopt;
    const std::optional<AXValue> answer = element.parameterizedAttributeValue(ax::StringForTextMarkerRange, *markers);
    if (!answer)
        return std::nullopt;
    if (const QString *text = std::get_if<QString>(&*answer))
        return *text;
    // The element answered, but not with a string. Empty instead of absent stops the search at
    // this element.
    return QString();
}

std::optional<QRectF> FocusedField::readingSelectionLines(platform::Accessibility &accessibility, const platform::Screens &screens,
                                                         const platform::RunningApplication &application)
{
    std::optional<ElementRef> current = focusedElement(accessibility, application.pid);
    // Looks at six elements at most: the focused one and up to five ancestors.
    for (int step = 0; step < 6 && current && *current; ++step) {
        const std::optional<TextRange> range = TextBridge::range(**current, ax::SelectedTextRange);
        if (range && range->length > 0 && range->location >= 0) {
            // Each end's own line: the whole selection's bounds may be too tall to convert.
            const std::optional<QRectF> first = TextBridge::bounds(**current, {range->location, 1});
            // The last selected character, not the place after it: location 10 and length 5 ask
            // for character 14.
            const std::optional<QRectF> last = TextBridge::bounds(**current, {range->location + range->length - 1, 1});
            const std::optional<QRectF> top = first ? convert(*first, screens) : std::nullopt;
            const std::optional<QRectF> bottom = last ? convert(*last, screens) : std::nullopt;
            // Both ends are needed. One end alone would pass off part of the selection as the
            // whole.
            if (!top || !bottom)
                return std::nullopt;
            return top->united(*bottom);
        }
        if (selectedReadingText(**current))
            return std::nullopt; // the selection is here, but not as a range
        current = TextBridge::element(**current, ax::Parent);
    }
    return std::nullopt;
}

bool FocusedField::hasReadingSelection(const ElementRef &start, const QList<QPointF> &mouseAt,
                                       const platform::Screens &screens)
{
    ElementRef current = start;
    std::optional<QString> text;
    for (int step = 0; step < 6 && current; ++step) {
        text = selectedReadingText(*current);
        if (text)
            break;
        // A missing parent becomes null, which ends the loop and is caught by the check after it.
        current = TextBridge::element(*current, ax::Parent).value_or(nullptr);
    }
    if (!text || !current)
        return false;
    if (TextUtil::trimmed(*text).isEmpty())
        return false;
    // The frame of the element that holds the selection, which may be an ancestor of the one the
    // search started from.
    const std::optional<QRectF> f = frame(*current, screens);
    // Without a frame or a mouse position there is nothing to compare, so the selection found is
    // accepted.
    if (!f || mouseAt.isEmpty())
        return true;
    return anyInside(mouseAt, *f);
}
