/*
 * Flips coordinates between Qt's space and the application's, and builds the screen list and mouse
 * position from Qt's data. Both are flipped about the primary screen's height, so a mouse position
 * can be tested directly against the frames.
 */
#include "screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace platform {

namespace Geometry {

QRectF fromQt(const QRectF &rect, qreal primaryHeight)
{
    // The origin moves from the top edge to the bottom edge, hence the extra height: with a
    // primary height of 1080, y 100 and height 200 give y 780.
    return QRectF(rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF toQt(const QRectF &rect, qreal primaryHeight)
{
    // The flip is its own inverse.
    return fromQt(rect, primaryHeight);
}

QPointF fromQt(const QPointF &point, qreal primaryHeight)
{
    return QPointF(point.x(), primaryHeight - point.y());
}

QPointF toQt(const QPointF &point, qreal primaryHeight)
{
    return fromQt(point, primaryHeight);
}

} // namespace Geometry

qreal Screens::primaryHeight() const
{
    const QList<ScreenInfo> all = screens();
    return all.isEmpty() ? 0 : all.first().frame.height();
}

std::optional<ScreenInfo> Screens::screenContaining(const QPointF &point) const
{
    for (const ScreenInfo &s : screens()) {
        // Edges count as inside, so a point on a border shared by two screens goes to the one
        // listed first.
        if (s.frame.contains(point))
            return s;
    }
    return std::nullopt;
}

QList<ScreenInfo> QtScreens::screens() const
{
    QList<QScreen *> qtScreens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary) {
        // The primary screen must come first, because primaryHeight() and the conversion below
        // take their reference height from the first entry.
        qtScreens.removeAll(primary);
        qtScreens.prepend(primary);
    }
    QList<ScreenInfo> result;
    if (qtScreens.isEmpty())
        return result;
    const qreal height = qtScreens.first()->geometry().height();
    for (QScreen *s : qtScreens) {
        result.append({Geometry::fromQt(QRectF(s->geometry()), height), Geometry::fromQt(QRectF(s->availableGeometry()), height),
                       s->devicePixelRatio(), s->name()});
    }
    return result;
}

QPointF QtScreens::mouseLocation() const
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {};
    return Geometry::fromQt(QPointF(QCursor::pos()), primary->geometry().height());
}

} // namespace platform
