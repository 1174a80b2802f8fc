/*
 * Wraps the toolbar view in a frameless, always-on-top window that refuses focus through both Qt
 * flags and X11 hints. Frames enter and leave in the platform's screen space and are converted
 * with the primary screen's height. Showing the bar checks compositing again; when translucency is
 * not possible, a mask cuts the window to a capsule and is recut on each resize.
 */
#include "carettoolbarpanel.h"

#include "look/look.h"
#include "carettoolbarview.h"
#include "platform/compositing.h"
#include "platform/screens.h"

#include <QPainterPath>
#include <QRegion>

#include <cmath>

CaretToolbarPanel::CaretToolbarPanel(CaretToolbarModel *model, platform::Screens &screens, platform::Compositing *compositing,
                                     QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                          | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      m_screens(screens), m_compositing(compositing)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Tavrin"));
    m_view = new CaretToolbarView(model, this);
    resize(260, 32);
}

QSize CaretToolbarPanel::fittingSize() const
{
    return m_view->sizeHint();
}

void CaretToolbarPanel::setFrame(const QRectF &frame)
{
    const QRectF qt = platform::Geometry::toQt(frame, m_screens.primaryHeight());
    // The four values are rounded separately, so frame() can differ from the given rectangle by
    // fractions of a pixel.
    setGeometry(QRect(int(std::lround(qt.x())), int(std::lround(qt.y())), int(std::lround(qt.width())), int(std::lround(qt.height()))));
}

QRectF CaretToolbarPanel::frame() const
{
    return platform::Geometry::fromQt(QRectF(geometry()), m_screens.primaryHeight());
}

void CaretToolbarPanel::orderFront()
{
    // With no compositing source the bar counts as translucent. This goes before updateShape(),
    // which reads the flag.
    m_view->setTranslucent(!m_compositing || m_compositing->isActive());
    updateShape();
    show();
    raise();
}

void CaretToolbarPanel::orderOut()
{
    hide();
}

void CaretToolbarPanel::resizeEvent(QResizeEvent *)
{
    m_view->setGeometry(rect());
    updateShape();
}

void CaretToolbarPanel::updateShape()
{
    if (m_view->isTranslucent()) {
        clearMask();
        return;
    }
    const QRectF r(rect());
    setMask(Look::shapeRegion(r, r.height() / 2));
}
