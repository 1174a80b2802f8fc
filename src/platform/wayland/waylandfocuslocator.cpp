#include "waylandfocuslocator.h"

#include "kwinfocuslocator.h"
#include "platform/screens.h"
#include "swayfocuslocator.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::wayland {

std::unique_ptr<FocusLocator> createFocusLocator()
{
    const QString sway = qEnvironmentVariable("SWAYSOCK");
    if (!sway.isEmpty())
        return std::make_unique<SwayFocusLocator>(sway);
    if (KWinFocusLocator::isRunning()) {
        auto kwin = std::make_unique<KWinFocusLocator>();
        if (kwin->isAvailable())
            return kwin;
    }
    return std::make_unique<NullFocusLocator>();
}

QPointF layoutToScreenSpace(QPointF layout)
{
    // On Xwayland each Qt screen keeps its top-left corner in the layout and shrinks by
    // its scale from there (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS).
    QPointF qt = layout;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        const QRectF g = s->geometry();
        const qreal dpr = s->devicePixelRatio();
        const QRectF native(g.topLeft(), g.size() * dpr);
        if (native.contains(layout)) {
            qt = g.topLeft() + (layout - g.topLeft()) / dpr;
            break;
        }
    }
    return Geometry::fromQt(qt, QtScreens().primaryHeight());
}

QRectF layoutToScreenSpace(const QRectF &layout)
{
    // From its corners in Qt's space: y flips, so the lower corner gives the new origin.
    const QPointF a = layoutToScreenSpace(layout.topLeft());
    const QPointF b = layoutToScreenSpace(layout.bottomRight());
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace platform::wayland
