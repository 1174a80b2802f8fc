/*
 * Draws the sidebar symbols as vector shapes and packs them into a QIcon. `icon` renders a page's
 * symbol for the normal and selected modes, at one and two device pixels per unit, and `draw`
 * holds the shapes in a 16 by 16 coordinate space. The colours are fixed when the pixmaps are
 * painted, so a palette change needs a new call to `icon`.
 */
#include "sidebaricons.h"

#include "settingswindow.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace SidebarIcons {
namespace {

// A four-pointed star: tips lie `r` from the centre, and control points at 0.28 `r` pull the sides
// inwards. For centre (6.5, 9) and `r` 5.5, the top tip is (6.5, 3.5), the first control point
// (8.04, 7.46) and the right tip (12, 9).
QPainterPath sparkle(QPointF c, qreal r)
{
    QPainterPath path;
    const qreal w = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
    path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
    path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
    path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
    return path;
}

void draw(QPainter &p, SettingsPage page, const QColor &colour)
{
    QPen pen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (page) {
    case SettingsPage::Ai:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(sparkle(QPointF(6.5, 9), 5.5));
        p.drawPath(sparkle(QPointF(12.5, 4), 2.8));
        break;
    case SettingsPage::Usage:
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(5.5, 2), QPointF(10.5, 2));
        p.drawLine(QPointF(5.5, 14), QPointF(10.5, 14));
        break;
    case SettingsPage::Shortcuts: {
        p.drawRoundedRect(QRectF(1.5, 4, 13, 8.5), 1.8, 1.8);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Four columns start at x = 3.6, 6.1, 8.6 and 11.1. The last ends at 12.5, inside the
        // outline's right edge at 14.5.
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(3.6 + i * 2.5, 6, 1.4, 1.3));
            p.drawRect(QRectF(3.6 + i * 2.5, 8, 1.4, 1.3));
        }
        p.drawRect(QRectF(5, 10.2, 6, 1.1));
        break;
    }
    case SettingsPage::Permission: {
        QPainterPath shield;
        shield.moveTo(8, 1.5);
        shield.cubicTo(10, 2.8, 12, 3.2, 13.5, 3.2);
        shield.cubicTo(13.5, 9, 11.5, 12.5, 8, 14.5);
        shield.cubicTo(4.5, 12.5, 2.5, 9, 2.5, 3.2);
        shield.cubicTo(4, 3.2, 6, 2.8, 8, 1.5);
        p.drawPath(shield);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(5.6, 7.4, 4.8, 3.8), 0.8, 0.8);
        p.setPen(QPen(colour, 1.1));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. Its
        // centre is at y = 5.2 + 2.2 = 7.4, the top of the body, so both ends meet it.
        p.drawArc(QRectF(6.4, 5.2, 3.2, 4.4), 0, 180 * 16);
        break;
    }
    case SettingsPage::General: {
        QPainterPath gear;
        const QPointF c(8, 8);
        const int teeth = 8;
        // Sixteen steps of 22.5° alternate between radius 6.6 (tooth) and 5.0 (gap). Each adds two
        // points 0.18 rad either side of its angle; that must stay below half a step, about 0.196
        // rad, or neighbouring points would cross over.
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal angle = (i * M_PI) / teeth;
            const qreal r = (i % 2 == 0) ? 6.6 : 5.0;
            const QPointF a = c + QPointF(std::cos(angle - 0.18) * r, std::sin(angle - 0.18) * r);
            const QPointF b = c + QPointF(std::cos(angle + 0.18) * r, std::sin(angle + 0.18) * r);
            if (i == 0)
                gear.moveTo(a);
            else
                gear.lineTo(a);
            gear.lineTo(b);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.drawEllipse(c, 2.2, 2.2);
        break;
    }
    }
}

} // namespace

QIcon icon(SettingsPage page, const QPalette &palette)
{
    QIcon result;
    for (const auto &[mode, colour] : {std::pair{QIcon::Normal, palette.color(QPalette::Highlight)},
                                       std::pair{QIcon::Selected, palette.color(QPalette::HighlightedText)}}) {
        for (qreal dpr : {1.0, 2.0}) {
            QPixmap pixmap(int(16 * dpr), int(16 * dpr));
            // Set before painting, so `draw` keeps its 16-unit coordinates on the 32-pixel pixmap
            // too.
            pixmap.setDevicePixelRatio(dpr);
            pixmap.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the pixmap is handed to the icon.
                QPainter p(&pixmap);
                p.setRenderHint(QPainter::Antialiasing);
                draw(p, page, colour);
            }
            result.addPixmap(pixmap, mode);
        }
    }
    return result;
}

} // namespace SidebarIcons
