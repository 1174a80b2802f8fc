#include "reviewpanel.h"

#include "look/look.h"
#include "reviewview.h"

#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace {
Qt::WindowFlags flagsFor(ReviewPanel::Placement placement)
{
    const Qt::WindowFlags common = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // Unmanaged, it is an ordinary window type: wlroots gives the keyboard to an
    // override-redirect window unless its type is a utility's, a menu's or a tooltip's.
    return placement == ReviewPanel::Placement::unmanaged ? Qt::Window | Qt::X11BypassWindowManagerHint | common : Qt::Tool | common;
}
} // namespace

ReviewPanel::ReviewPanel(ReviewModel *model, Placement placement, QWidget *parent)
    : QWidget(parent, flagsFor(placement))
    , m_placement(placement)
{
    // An ARGB window from the start: the visual cannot change once the window exists.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Tavrin"));
    m_view = new ReviewView(model, this);
    setFocusProxy(m_view);
    resize(440, 160);
}

void ReviewPanel::setTranslucent(bool translucent)
{
    m_view->setTranslucent(translucent);
    updateMask();
}

void ReviewPanel::resizeEvent(QResizeEvent *)
{
    m_view->setGeometry(rect());
    updateMask();
    Q_EMIT geometryChanged();
}

void ReviewPanel::moveEvent(QMoveEvent *)
{
    Q_EMIT geometryChanged();
}

void ReviewPanel::takeKeyboard()
{
    // wlroots gives the seat's keyboard to an override-redirect window that wants it, but
    // its X window manager turns the X focus back from any window it did not focus
    // itself, grabs aside: the keys reach the card through a grab, which also makes it
    // the active window for Qt.
    if (m_placement == Placement::unmanaged && windowHandle() && isVisible())
        windowHandle()->setKeyboardGrabEnabled(true);
}

void ReviewPanel::hideEvent(QHideEvent *event)
{
    if (m_placement == Placement::unmanaged && windowHandle())
        windowHandle()->setKeyboardGrabEnabled(false);
    QWidget::hideEvent(event);
}

void ReviewPanel::updateMask()
{
    if (m_view->isTranslucent()) {
        clearMask();
        return;
    }
    // Without a compositor the margin would show black; a shape mask cuts it away.
    setMask(Look::shapeRegion(m_view->cardRect(), 18));
}
