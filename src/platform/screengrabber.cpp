#include "screengrabber.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace platform {

QCoro::Task<ScreenGrab> NullScreenGrabber::grabScreens()
{
    ScreenGrab grab;
    grab.failure = ScreenGrab::Failure::Unavailable;
    grab.detail = QStringLiteral("no screenshots in this session");
    co_return grab;
}

std::optional<QList<QImage>> cutIntoScreens(const QImage &desktop, const QList<ScreenArea> &areas, QString *error)
{
    const auto fail = [error](QString why) -> std::optional<QList<QImage>> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    if (areas.isEmpty())
        return fail(QStringLiteral("there are no screens"));
    if (desktop.isNull())
        return fail(QStringLiteral("the picture is empty"));
    QRect box;
    for (const ScreenArea &area : areas)
        box = box.united(area.nativeGeometry);
    if (box.isEmpty())
        return fail(QStringLiteral("the screens have no size"));
    // One scale for the whole picture (a compositor draws every output at the highest
    // one); a picture of another shape is not of these screens, and cutting it would give
    // the user regions of the wrong place.
    const double fx = double(desktop.width()) / box.width();
    const double fy = double(desktop.height()) / box.height();
    if (std::abs(fx - fy) > 0.01 * std::max(fx, fy))
        return fail(QStringLiteral("the picture is %1x%2 pixels, the screens cover %3x%4")
                        .arg(desktop.width()).arg(desktop.height()).arg(box.width()).arg(box.height()));
    const QRect whole(QPoint(0, 0), desktop.size());
    QList<QImage> images;
    for (const ScreenArea &area : areas) {
        const QRect n = area.nativeGeometry.translated(-box.topLeft());
        const int left = int(std::lround(n.x() * fx));
        const int top = int(std::lround(n.y() * fx));
        const int right = int(std::lround((n.x() + n.width()) * fx));
        const int bottom = int(std::lround((n.y() + n.height()) * fx));
        const QRect cut = QRect(left, top, right - left, bottom - top).intersected(whole);
        QImage image = desktop.copy(cut);
        image.setDevicePixelRatio(fx * area.devicePixelRatio);
        images.append(std::move(image));
    }
    return images;
}

QList<ScreenArea> qtScreenAreas()
{
    QList<ScreenArea> areas;
    for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        // Qt keeps a screen's native origin as its logical one and divides only its size.
        areas.append({QRect(g.topLeft(), QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio)))), ratio});
    }
    return areas;
}

} // namespace platform
