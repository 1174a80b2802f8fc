#include "captureoverlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Shorter drags are clicks: they leave the overlay up.
constexpr int minimumSide = 3;

} // namespace

CaptureOverlay::CaptureOverlay(QScreen *screen, QPixmap shot)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint)
    , m_shot(std::move(shot))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Tavrin capture"));
    createWinId();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
}

QRect CaptureOverlay::selection() const
{
    const QPoint topLeft(std::min(m_anchor.x(), m_pointer.x()), std::min(m_anchor.y(), m_pointer.y()));
    const QSize size(std::abs(m_anchor.x() - m_pointer.x()), std::abs(m_anchor.y() - m_pointer.y()));
    return QRect(topLeft, size).intersected(rect());
}

QImage CaptureOverlay::crop(const QRect &logical) const
{
    const qreal ratio = m_shot.devicePixelRatio();
    const QRect native = QRect(QPoint(qRound(logical.left() * ratio), qRound(logical.top() * ratio)),
                               QPoint(qRound((logical.right() + 1) * ratio) - 1, qRound((logical.bottom() + 1) * ratio) - 1))
                             .intersected(QRect(QPoint(0, 0), m_shot.size()));
    QImage image = m_shot.copy(native).toImage();
    image.setDevicePixelRatio(1.0);
    return image;
}

void CaptureOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), m_shot);
    const QRect chosen = m_dragging ? selection() : QRect();
    // A veil over everything but the selection.
    QRegion veil(rect());
    if (!chosen.isEmpty())
        veil -= QRegion(chosen);
    painter.setClipRegion(veil);
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
    painter.setClipping(false);
    if (!chosen.isEmpty()) {
        painter.setPen(QPen(QColor(0x2f, 0x8c, 0xff), 1));
        painter.drawRect(chosen.adjusted(0, 0, -1, -1));
        const qreal ratio = m_shot.devicePixelRatio();
        const QString size = QStringLiteral("%1 × %2").arg(qRound(chosen.width() * ratio)).arg(qRound(chosen.height() * ratio));
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        const QRect text = painter.fontMetrics().boundingRect(size).adjusted(-5, -3, 5, 3);
        QRect label(chosen.left(), chosen.top() - text.height() - 4, text.width(), text.height());
        if (label.top() < 0)
            label.moveTop(chosen.top() + 4);
        if (label.right() > width())
            label.moveRight(width() - 1);
        painter.fillRect(label, QColor(0, 0, 0, 180));
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, size);
    }
    if (!m_paintedOnce) {
        m_paintedOnce = true;
        // After this paint has reached the screen.
        QTimer::singleShot(0, this, &CaptureOverlay::painted);
    }
}

void CaptureOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        Q_EMIT finished(std::nullopt);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_anchor = m_pointer = event->position().toPoint();
    m_dragging = true;
    update();
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_pointer = event->position().toPoint();
    update();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_pointer = event->position().toPoint();
    m_dragging = false;
    const QRect chosen = selection();
    update();
    if (chosen.width() < minimumSide || chosen.height() < minimumSide)
        return;
    Q_EMIT finished(crop(chosen));
}

void CaptureOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT finished(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
