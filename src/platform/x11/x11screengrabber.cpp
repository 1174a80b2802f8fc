#include "x11screengrabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace platform::x11 {

QCoro::Task<ScreenGrab> X11ScreenGrabber::grabScreens()
{
    ScreenGrab grab;
    // Every grab before anything is drawn, so that no overlay is in another screen's picture.
    for (QScreen *screen : QGuiApplication::screens()) {
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull())
            continue;
        grab.shots.append({screen, shot.toImage()});
    }
    if (grab.shots.isEmpty()) {
        grab.failure = ScreenGrab::Failure::Failed;
        grab.detail = QStringLiteral("the X server gave no picture of any screen");
    }
    co_return grab;
}

} // namespace platform::x11
