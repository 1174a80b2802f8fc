#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace platform {

/// One display, in the application's screen space: points, origin at the bottom-left
/// corner of the primary screen, y growing upwards.
struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame; ///< without panels and docks
    qreal scale = 1.0;   ///< device pixels per point
    QString name;
    friend bool operator==(const ScreenInfo &, const ScreenInfo &) = default;
};

/// Converts between Qt's global coordinates (top-left origin, y down, logical pixels)
/// and the application's screen space. This is the only place where the two meet.
namespace Geometry {
/// `primaryHeight` is the height of the primary screen in points.
QRectF fromQt(const QRectF &rect, qreal primaryHeight);
QRectF toQt(const QRectF &rect, qreal primaryHeight);
QPointF fromQt(const QPointF &point, qreal primaryHeight);
QPointF toQt(const QPointF &point, qreal primaryHeight);
} // namespace Geometry

/// Displays and the mouse. The first screen is the primary one.
class Screens
{
public:
    Screens() = default;
    virtual ~Screens() = default;
    Screens(const Screens &) = delete;
    Screens &operator=(const Screens &) = delete;

    virtual QList<ScreenInfo> screens() const = 0;
    /// The mouse pointer in screen space.
    virtual QPointF mouseLocation() const = 0;

    /// Height of the primary screen, the reference of the conversion; 0 without screens.
    qreal primaryHeight() const;
    /// The screen whose frame contains `point`, else absent.
    std::optional<ScreenInfo> screenContaining(const QPointF &point) const;
};

/// Screens as Qt's QGuiApplication sees them (needs a QGuiApplication).
class QtScreens final : public Screens
{
public:
    QList<ScreenInfo> screens() const override;
    QPointF mouseLocation() const override;
};

/// A fixed set of screens and a settable mouse position (tests).
class FixedScreens final : public Screens
{
public:
    explicit FixedScreens(QList<ScreenInfo> screens = {}) : m_screens(std::move(screens)) {}
    QList<ScreenInfo> screens() const override { return m_screens; }
    QPointF mouseLocation() const override { return m_mouse; }
    void setScreens(QList<ScreenInfo> screens) { m_screens = std::move(screens); }
    void setMouseLocation(QPointF p) { m_mouse = p; }

private:
    QList<ScreenInfo> m_screens;
    QPointF m_mouse;
};

} // namespace platform
