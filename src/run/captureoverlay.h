#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <optional>

class QScreen;

/**
 * One screen's part of a region capture: a frozen picture of that screen, taken before
 * the overlay showed, under a crosshair. The user drags a rectangle (its size in pixels
 * beside it); Escape or a right click cancels.
 */
class CaptureOverlay final : public QWidget
{
    Q_OBJECT
public:
    /// `shot` is the screen's grab at its native resolution (device pixel ratio set).
    CaptureOverlay(QScreen *screen, QPixmap shot);

    /// The screen's own pixels between two points of this overlay (logical coordinates,
    /// fractions kept: a 1.5x screen's pixel edges fall between whole points).
    QImage crop(QPointF from, QPointF to) const;
    /// The same rectangle in the screen's pixels.
    QRect nativeRect(QPointF from, QPointF to) const;

Q_SIGNALS:
    /// The dragged region's pixels, or absent when the user cancelled.
    void finished(std::optional<QImage> image);
    /// The overlay has painted itself once.
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPixmap m_shot;
    QPointF m_anchor;
    QPointF m_pointer;
    bool m_dragging = false;
    bool m_paintedOnce = false;
};
