/*
 * Shows a frozen picture of one screen and turns a left-button drag on it into a cropped image. A
 * press sets the anchor, moves update the pointer and repaint, and the release hands both points
 * to crop. The veil, the size label and the crop all go through nativeRect, so the label states
 * the size of the image that is delivered. Results leave only through the finished signal, absent
 * for Escape or a right press; the overlay does not hide or close itself.
 */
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

// Shorter drags (in pixels) are clicks: they leave the overlay up.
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
    // windowHandle() is null until the native window exists, so the window is created here before
    // it is assigned to its screen.
    createWinId();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
}

QRect CaptureOverlay::nativeRect(QPointF from, QPointF to) const
{
    // The edges are rounded, not the width, so a point maps to the same pixel edge in whichever
    // direction the drag ran. At ratio 1.5, x from 10 to 20.5 gives edges 15 and 31 (30.75
    // rounded), a width of 16.
    const qreal ratio = m_shot.devicePixelRatio();
    const int left = int(std::lround(std::min(from.x(), to.x()) * ratio));
    const int top = int(std::lround(std::min(from.y(), to.y()) * ratio));
    const int right = int(std::lround(std::max(from.x(), to.x()) * ratio));
    const int bottom = int(std::lround(std::max(from.y(), to.y()) * ratio));
    return QRect(left, top, right - left, bottom - top).intersected(QRect(QPoint(0, 0), m_shot.size()));
}

QImage CaptureOverlay::crop(QPointF from, QPointF to) const
{
    QImage image = m_shot.copy(nativeRect(from, to)).toImage();
    // With the ratio back at 1, the image's logical size equals its pixel count.
    image.setDevicePixelRatio(1.0);
    return image;
}

void CaptureOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), m_shot);
    const QRect native = m_dragging ? nativeRect(m_anchor, m_pointer) : QRect();
    const qreal ratio = m_shot.devicePixelRatio();
    const QRectF chosenF(native.x() / ratio, native.y() / ratio, native.width() / ratio, native.height() / ratio);
    // Grows outward to whole logical points: at ratio 1.5, pixels 15 to 31 are 10 to 20.67 and
    // become 10 to 21.
    const QRect chosen = chosenF.toAlignedRect();
    // A veil over everything but the selection.
    QRegion veil(rect());
    if (!chosen.isEmpty())
        veil -= QRegion(chosen);
    painter.setClipRegion(veil);
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
    painter.setClipping(false);
    if (!chosen.isEmpty()) {
        painter.setPen(QPen(QColor(0x2f, 0x8c, 0xff), 1));
        // A one-pixel pen draws the right and bottom edges just outside the rectangle, hence one
        // less on both.
        painter.drawRect(chosen.adjusted(0, 0, -1, -1));
        const QString size = QStringLiteral("%1 × %2").arg(native.width()).arg(native.height());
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
    m_anchor = m_pointer = event->position();
    m_dragging = true;
    update();
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_pointer = event->position();
    update();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_pointer = event->position();
    m_dragging = false;
    const QRect chosen = nativeRect(m_anchor, m_pointer);
    update();
    // The drag has already ended here, so after a mere click the next press simply starts a new
    // one.
    if (chosen.width() < minimumSide || chosen.height() < minimumSide)
        return;
    Q_EMIT finished(crop(m_anchor, m_pointer));
}

void CaptureOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT finished(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
