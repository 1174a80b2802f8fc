#pragma once

#include "platform/accessibility.h"
#include "platform/screens.h"
#include "platform/workspace.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>

/// The focused field of an application, where its caret or selection is on screen, and
/// what kind of selection the user has. Answers from the accessibility interface alone
/// (no clipboard, no keys). Synchronous: each call may block its thread for up to the
/// messaging timeouts. Rectangles and mouse positions are in screen space
/// (bottom-left origin); accessibility rectangles are converted by convert() only.
struct FocusedField {
    platform::ElementRef element;
    /// Equal signatures mean nothing visible changed in the field.
    QString signature;
    QRectF caretRect;
    bool hasSelection = false;

    enum class SelectionState { notEditable, empty, selected, unknown, elsewhere, reading };

    static constexpr float applicationTimeout = 0.15f;
    /// Roles that count as text input whatever else the element says.
    static const QSet<QString> &textRoles();

    /// The focused field of `application` with its caret rectangle, or absent.
    static std::optional<FocusedField> current(platform::Accessibility &accessibility, const platform::Screens &screens,
                                               const platform::RunningApplication &application);
    /// Whether the focused element is editable; absent without a focused element.
    static std::optional<bool> focusIsEditable(platform::Accessibility &accessibility,
                                               const platform::RunningApplication &application);
    /// The kind of selection near the mouse positions `mouseAt`; `reading` also
    /// recognises selections in read-only text.
    static SelectionState selectionState(platform::Accessibility &accessibility, const platform::Screens &screens,
                                         const platform::RunningApplication &application,
                                         const QList<QPointF> &mouseAt, bool reading);

    /// The lines a selection in read-only text covers, from the top of its first line to
    /// the bottom of its last, in screen space; absent when the element holding it gives
    /// no range or no character bounds. Found like a reading selection: the focused
    /// element or one of its first ancestors.
    static std::optional<QRectF> readingSelectionLines(platform::Accessibility &accessibility, const platform::Screens &screens,
                                                       const platform::RunningApplication &application);

    /// @name The steps, public for tests.
    /// @{
    static bool isEditable(const platform::Element &element, const QString &role);
    /// The caret or selection rectangle of `range` (named apart from the field caretRect).
    static std::optional<QRectF> caretRectFor(const platform::Element &element, platform::TextRange range,
                                           const platform::Screens &screens);
    /// In accessibility coordinates.
    static std::optional<QRectF> markerSelectionBounds(const platform::Element &element);
    /// Accessibility rectangle to screen space; absent when 0 or 200+ high or off every screen.
    static std::optional<QRectF> convert(const QRectF &rect, const platform::Screens &screens);
    static std::optional<QRectF> frame(const platform::Element &element, const platform::Screens &screens);
    static std::optional<QString> selectedReadingText(const platform::Element &element);
    static bool hasReadingSelection(const platform::ElementRef &element, const QList<QPointF> &mouseAt,
                                    const platform::Screens &screens);
    /// @}
};
