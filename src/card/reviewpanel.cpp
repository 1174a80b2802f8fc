#include "reviewpanel.h"

#include "look/look.h"
#include "reviewview.h"

#include <QPainterPath>
#include <QRegion>

ReviewPanel::ReviewPanel(ReviewModel *model, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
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

void ReviewPanel::updateMask()
{
    if (m_view->isTranslucent()) {
        clearMask();
        return;
    }
    // Without a compositor the margin would show black; a shape mask cuts it away.
    setMask(Look::shapeRegion(m_view->cardRect(), 18));
}
