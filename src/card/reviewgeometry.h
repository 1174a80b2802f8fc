#pragma once

#include "platform/screens.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

/// Where the result card goes. Every rectangle is in screen space (bottom-left origin,
/// points); the panel's frame includes the card's transparent margin.
namespace ReviewGeometry {

inline constexpr qreal cardWidth = 460;
inline constexpr qreal margin = 40;
inline constexpr qreal panelWidth = cardWidth + 2 * margin;
inline constexpr qreal minPanelHeight = 176;
inline constexpr qreal maxPanelHeight = 640;
/// Gap between the anchor and the card's edge.
inline constexpr qreal anchorGap = 6;
/// Below this much room under the anchor the card may open above it.
inline constexpr qreal roomToOpenBelow = 320;
/// The visible card keeps this far inside the visible frame.
inline constexpr qreal screenInset = 8;

/// The panel height for a fitting height of the hosted view.
qreal panelHeight(qreal fittingHeight);

/// The anchor used when the run has none: a caret-sized rectangle beside the pointer.
QRectF anchorAtMouse(QPointF mouse);

/// The visible frame of the first screen whose frame meets `anchor` grown by 1 point,
/// else of the first (main) screen; the empty rectangle at the origin without screens.
QRectF visibleFrameFor(const QRectF &anchor, const QList<platform::ScreenInfo> &screens);

/// Opens upward when the room below is both smaller than above and under 320 points.
bool growsUp(const QRectF &anchor, const QRectF &visibleFrame);

/// Keeps the visible card at least 8 points inside `visibleFrame`; an empty frame changes
/// nothing. A card larger than the frame keeps its right and top edges inside.
QRectF clamped(const QRectF &frame, const QRectF &visibleFrame);

/// The frame of a panel of height `height` beside `anchor`, before clamping.
QRectF besideAnchor(const QRectF &anchor, qreal height, bool growsUp);

/// The frame of a panel of height `height` whose card stands in the middle of `area`.
QRectF centredOn(const QRectF &area, qreal height);

/// `frame` given the new height, keeping the top edge (hanging below the anchor) or the
/// bottom edge (sitting above it).
QRectF resized(const QRectF &frame, qreal height, bool growsUp);

/// The visible frame of the screen showing `frame` (the one containing its centre, else
/// the one it overlaps most), else of the main screen; absent without screens.
std::optional<QRectF> visibleFrameShowing(const QRectF &frame, const QList<platform::ScreenInfo> &screens);

} // namespace ReviewGeometry
