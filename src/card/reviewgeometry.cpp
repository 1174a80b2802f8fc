/*
 * Stateless arithmetic that turns an anchor, a height and the screens into the panel's frame. y
 * grows upward, so QRectF's top() is the lower edge throughout. visibleFrameFor() supplies the
 * area, growsUp() picks the side, besideAnchor() places the panel and clamped() pulls it inside;
 * resized() needs the same direction flag to hold the edge nearest the anchor.
 */
#include "reviewgeometry.h"

#include <algorithm>

namespace ReviewGeometry {

qreal panelHeight(qreal fittingHeight)
{
    return std::clamp(fittingHeight, minPanelHeight, maxPanelHeight);
}

QRectF anchorAtMouse(QPointF mouse)
{
    // Spans from 16 below the pointer to 8 above it.
    return QRectF(mouse.x() + 12, mouse.y() - 16, 0, 24);
}

QRectF visibleFrameFor(const QRectF &anchor, const QList<platform::ScreenInfo> &screens)
{
    // QRectF::intersects is false for a zero-width rectangle, so grown it always has area.
    const QRectF grown = anchor.adjusted(-1, -1, 1, 1);
    for (const platform::ScreenInfo &s : screens) {
        if (s.frame.intersects(grown))
            return s.visibleFrame;
    }
    if (!screens.isEmpty())
        return screens.first().visibleFrame;
    return QRectF();
}

bool growsUp(const QRectF &anchor, const QRectF &v)
{
    const qreal below = (anchor.top() - anchorGap) - v.top();
    const qreal above = (v.top() + v.height()) - (anchor.top() + anchor.height()) - anchorGap;
    return below < above && below < roomToOpenBelow;
}

QRectF clamped(const QRectF &r, const QRectF &v)
{
    // QRectF's top() is the smaller y, which in this space is the bottom edge.
    if (v.isEmpty())
        return r;
    const qreal minX = v.left(), maxX = v.left() + v.width();
    const qreal minY = v.top(), maxY = v.top() + v.height();
    // The outer min wins when both bounds can't hold. In a frame from 0 to 1000, a panel 540 wide
    // keeps x between -32 and 492, its card between 8 and 992.
    const qreal x = std::min(maxX - r.width() - screenInset + margin, std::max(r.x(), minX + screenInset - margin));
    const qreal y = std::min(maxY - r.height() - screenInset + margin, std::max(r.y(), minY + screenInset - margin));
    return QRectF(x, y, r.width(), r.height());
}

QRectF besideAnchor(const QRectF &a, qreal height, bool up)
{
    const qreal x = a.x() - margin;
    // The margin is taken off so that the gap is measured to the card: above an anchor ending at
    // 520 the panel starts at 486, its card at 526.
    const qreal y = up ? (a.y() + a.height()) + anchorGap - margin : a.y() - anchorGap - height + margin;
    return QRectF(x, y, panelWidth, height);
}

QRectF centredOn(const QRectF &area, qreal height)
{
    // The margin is on every side, so the panel's centre is the card's.
    const QPointF c = area.center();
    return QRectF(c.x() - panelWidth / 2, c.y() - height / 2, panelWidth, height);
}

QRectF resized(const QRectF &f, qreal height, bool up)
{
    const qreal y = up ? f.y() : (f.y() + f.height()) - height;
    return QRectF(f.x(), y, panelWidth, height);
}

std::optional<QRectF> visibleFrameShowing(const QRectF &frame, const QList<platform::ScreenInfo> &screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    const QPointF centre = frame.center();
    for (const platform::ScreenInfo &s : screens) {
        if (s.frame.contains(centre))
            return s.visibleFrame;
    }
    qreal best = 0;
    std::optional<QRectF> found;
    for (const platform::ScreenInfo &s : screens) {
        const QRectF overlap = s.frame.intersected(frame);
        const qreal area = overlap.width() * overlap.height();
        // Strictly greater: equal overlaps keep the earlier screen, and no overlap leaves the main
        // screen as the fallback.
        if (area > best) {
            best = area;
            found = s.visibleFrame;
        }
    }
    return found ? found : screens.first().visibleFrame;
}

} // namespace ReviewGeometry
