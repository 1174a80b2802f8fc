#include "nativegeometry.h"

#include <QGuiApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QScreen>
#include <QThread>

namespace platform::x11::NativeGeometry {
namespace {

struct Screen {
    QRectF logical;
    QRectF native;
    qreal scale = 1;
};

QMutex g_mutex;
QList<Screen> g_screens;

void copyScreens()
{
    QList<Screen> screens;
    for (QScreen *s : QGuiApplication::screens()) {
        const QRectF g(s->geometry());
        const qreal scale = s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1;
        screens.append({g, QRectF(g.topLeft(), g.size() * scale), scale});
    }
    QMutexLocker lock(&g_mutex);
    g_screens = std::move(screens);
}

void watch(QScreen *screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, qApp, copyScreens);
    QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, qApp, copyScreens);
}

Screen screenAt(QPointF native)
{
    QMutexLocker lock(&g_mutex);
    for (const Screen &s : std::as_const(g_screens))
        if (s.native.contains(native))
            return s;
    // Off every screen: the primary one's scale.
    return g_screens.isEmpty() ? Screen{} : g_screens.constFirst();
}

} // namespace

void follow()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    static bool following = false;
    copyScreens();
    if (following)
        return;
    following = true;
    for (QScreen *s : QGuiApplication::screens())
        watch(s);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen *s) {
        watch(s);
        copyScreens();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [] { copyScreens(); });
}

QPointF toLogical(QPointF native)
{
    const Screen s = screenAt(native);
    const QPointF origin = s.native.topLeft();
    return origin + (native - origin) / s.scale;
}

QRectF toLogical(const QRectF &native)
{
    const Screen s = screenAt(native.topLeft());
    const QPointF origin = s.native.topLeft();
    return QRectF(origin + (native.topLeft() - origin) / s.scale, native.size() / s.scale);
}

} // namespace platform::x11::NativeGeometry
