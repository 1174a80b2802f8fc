#pragma once

#include <QPointF>
#include <QRectF>

namespace platform::x11 {

/**
 * Turns X's pixels (what AT-SPI reports for screen positions) into Qt's device-independent
 * coordinates, the space of everything else here, screen by screen: a screen scaled by f
 * keeps its top-left corner and shrinks by f from there. Identity at a scale of 1.
 *
 * The screens are copied on the main thread when they change, so the conversion can run on
 * any thread.
 */
namespace NativeGeometry {
/// Starts following the screens; main thread, after QGuiApplication. Idempotent.
void follow();
QPointF toLogical(QPointF native);
/// The screen of the rectangle's top-left corner decides its scale.
QRectF toLogical(const QRectF &native);
} // namespace NativeGeometry

} // namespace platform::x11
