/*
 * Draws the tray icon from one set of constants along two routes that must stay in step. The
 * raster route paints the back card, erases a gap, paints the front card and erases the star; the
 * icon engine calls it afresh for each requested size. The vector route repeats those steps as
 * path set operations and writes the single resulting path as SVG. Separate helpers choose black
 * or white ink from a flag, a palette or surrounding pixels, and find the installed themed name.
 */
#include "menubaricon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>
#include <QTransform>

namespace MenuBarIcon {

namespace {

// All in the 18-unit square. The idle outline is centred on this rectangle's edge, so its 1.4 line
// reaches 0.7 further out, to 17.2 at the right and bottom.
const QRectF backCard(8.2, 5.2, 8.3, 11.3);
constexpr qreal backRadius = 2.2;
constexpr qreal backLine = 1.4;
// The front card grown by 1.3 at the left, top and bottom; on the right the slanted line moved by
// gapOffset does most of the cutting. Change it together with frontCard, or the space between the
// cards becomes uneven.
const QRectF gap(0.2, 0.2, 12.6, 13.6);
constexpr qreal gapRadius = 3.4;
constexpr qreal gapOffset = 1.3;
const QRectF frontCard(1.5, 1.5, 10.5, 11);
constexpr qreal frontRadius = 2.4;
const QPointF starCenter(5.5, 7.1);
constexpr qreal starRadius = 3.6;
constexpr qreal starWaist = 0.75;

QPainterPath roundedRect(const QRectF &r, qreal radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

class Engine final : public QIconEngine
{
public:
    Engine(bool busy, const QColor &color, const QString &name)
        : m_busy(busy)
        , m_color(color)
        , m_name(name)
    {
    }
    QString iconName() override { return m_name; }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Rendered in device pixels and drawn back at the matching logical size, so the picture is
        // not rescaled: an 18-unit rect at 1.5× gives 27 pixels shown over 18 units. Going through
        // an image also confines the erasing to that image, leaving whatever the painter already
        // holds behind the icon.
        const int side = qRound(qMin(rect.width(), rect.height()) * dpr);
        if (side <= 0)
            return;
        QImage img = image(m_busy, side, m_color);
        img.setDevicePixelRatio(dpr);
        const QSizeF logical(side / dpr, side / dpr);
        painter->drawImage(QRectF(QPointF(rect.x() + (rect.width() - logical.width()) / 2,
                                          rect.y() + (rect.height() - logical.height()) / 2),
                                  logical),
                           img);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The canvas keeps the requested size and the square icon sits in its middle: 30 × 20
        // gives a 20-pixel icon with 5 clear pixels on each side.
        const int side = qMin(size.width(), size.height());
        QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        if (side > 0) {
            QPainter p(&canvas);
            p.drawImage(QPoint((size.width() - side) / 2, (size.height() - side) / 2), image(m_busy, side, m_color));
        }
        return QPixmap::fromImage(canvas);
    }
    // Trays that are sent pictures rather than asked to paint (StatusNotifierItem) take
    // the sizes offered here.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }
    QIconEngine *clone() const override { return new Engine(m_busy, m_color, m_name); }
    QString key() const override { return QStringLiteral("tavrin-tray"); }

private:
    bool m_busy;
    QColor m_color;
    QString m_name;
};

} // namespace

QPainterPath slant(qreal offset)
{
    // The line's x at y = 1.5, the front card's top; at y = 12.5, its bottom, the line has moved
    // 3.5 to the right. With offset 0 that is 8.4 and 11.9.
    const qreal a = 8.4 + offset;
    const qreal s = 3.5 / 11;
    QPainterPath p;
    // The shape runs 2 units past the icon's square on the other sides, so as a clip it cuts only
    // along the slanted edge.
    p.moveTo(-2, -2);
    p.lineTo(a - 3.5 * s, -2);
    p.lineTo(a + 18.5 * s, 20);
    p.lineTo(-2, 20);
    p.closeSubpath();
    return p;
}

QPainterPath sparkle(QPointF center, qreal radius, qreal waist)
{
    // Each side is a cubic whose two control points coincide close to the centre, which bends it
    // inwards between two tips. With radius 3.6 and waist 0.75, k is 0.375 and a side's midpoint
    // lies (3.6 + 6 · 0.375) / 8, about 0.73, from the centre on both axes. A larger waist makes a
    // fatter star.
    const qreal cx = center.x(), cy = center.y(), r = radius, k = waist / 2;
    QPainterPath p;
    p.moveTo(cx, cy - r);
    p.cubicTo(QPointF(cx + k, cy - k), QPointF(cx + k, cy - k), QPointF(cx + r, cy));
    p.cubicTo(QPointF(cx + k, cy + k), QPointF(cx + k, cy + k), QPointF(cx, cy + r));
    p.cubicTo(QPointF(cx - k, cy + k), QPointF(cx - k, cy + k), QPointF(cx - r, cy));
    p.cubicTo(QPointF(cx - k, cy - k), QPointF(cx - k, cy - k), QPointF(cx, cy - r));
    p.closeSubpath();
    return p;
}

void draw(QPainter &painter, bool busy, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QPainter::CompositionMode normal = QPainter::CompositionMode_SourceOver;
    // Erasing needs a device with alpha; elsewhere the cut-outs draw in the normal way.
    const bool canClear = painter.paintEngine() && painter.paintEngine()->hasFeature(QPaintEngine::PorterDuff);
    const QPainter::CompositionMode clear = canClear ? QPainter::CompositionMode_Clear : normal;

    if (busy) {
        painter.drawRoundedRect(backCard, backRadius, backRadius);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, backLine));
        painter.drawRoundedRect(backCard, backRadius, backRadius);
        // The brush has to come back before the steps below: they fill shapes, and without a brush
        // even the erasing would touch nothing.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    }

    // The gap is erased after the back card and before the front one; later, it would eat into the
    // front card's surroundings only after both were drawn together. The save and restore keep
    // this clip from limiting the next shapes.
    painter.save();
    painter.setClipPath(slant(gapOffset));
    painter.setCompositionMode(clear);
    painter.drawRoundedRect(gap, gapRadius, gapRadius);
    painter.restore();
    painter.setCompositionMode(normal);

    painter.save();
    painter.setClipPath(slant(0));
    painter.drawRoundedRect(frontCard, frontRadius, frontRadius);
    painter.restore();

    // The star comes last because it is a hole in the front card, which would otherwise be painted
    // over it.
    painter.setCompositionMode(clear);
    painter.drawPath(sparkle(starCenter, starRadius, starWaist));
    painter.setCompositionMode(normal);
    painter.restore();
}

QImage image(bool busy, int pixels, const QColor &color)
{
    QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // points is a qreal, so the division keeps fractions: 27 pixels give a scale of 1.5.
    p.scale(pixels / points, pixels / points);
    draw(p, busy, color);
    p.end();
    return img;
}

QIcon icon(bool busy, const QColor &color, const QString &themeName)
{
    // QIcon takes ownership of the engine.
    return QIcon(new Engine(busy, color, themeName));
}

QString symbolicName(const QString &appId, bool busy)
{
    return appId + (busy ? QStringLiteral("-busy-symbolic") : QStringLiteral("-symbolic"));
}

QString installedSymbolicName(const QString &appId, bool busy)
{
    const QString name = symbolicName(appId, busy);
    // A match in either folder is enough. The bare name is returned, without folder or suffix,
    // since that is what an icon theme lookup takes.
    for (const char *dir : {"scalable/apps", "symbolic/apps"}) {
        const QString file = QStringLiteral("icons/hicolor/%1/%2.svg").arg(QLatin1String(dir), name);
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, file).isEmpty())
            return name;
    }
    return {};
}

QColor colorForDarkPanel(bool dark)
{
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor colorFor(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

std::optional<QColor> colorForSurroundings(const QImage &around, const QRect &inner)
{
    double sum = 0;
    qint64 n = 0;
    for (int y = 0; y < around.height(); ++y) {
        for (int x = 0; x < around.width(); ++x) {
            if (inner.contains(x, y))
                continue;
            // This QColor constructor drops the pixel's alpha, so a transparent pixel counts by
            // its stored colour.
            sum += QColor(around.pixel(x, y)).lightnessF();
            ++n;
        }
    }
    // Reached with a null image or when inner covers everything; it also guards the division
    // below.
    if (n == 0)
        return std::nullopt;
    return sum / n < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

QPainterPath outline(bool busy)
{
    // Path set operations flatten curves at a fixed tolerance in path units: work at a
    // hundred times the size so that the rounded corners stay round.
    const QTransform up = QTransform::fromScale(100, 100);
    QPainterPath back = up.map(roundedRect(backCard, backRadius));
    if (!busy) {
        QPainterPathStroker stroker;
        // The pen width is scaled along with the path: 1.4 becomes 140.
        stroker.setWidth(backLine * 100);
        back = stroker.createStroke(back).simplified();
    }
    // Same order as in draw(): the gap leaves the back card before the front card is joined on,
    // and the star is taken out of the union.
    back = back.subtracted(up.map(slant(gapOffset)).intersected(up.map(roundedRect(gap, gapRadius))));
    const QPainterPath front = up.map(slant(0)).intersected(up.map(roundedRect(frontCard, frontRadius)));
    const QPainterPath shape = back.united(front).subtracted(up.map(sparkle(starCenter, starRadius, starWaist)));
    return QTransform::fromScale(0.01, 0.01).map(shape);
}

namespace {

QByteArray pathData(const QPainterPath &path)
{
    QByteArray d;
    // Rounds to thousandths, so 1.23456 is written as 1.235. QByteArray::number() ignores the
    // locale, so the decimal separator stays a point.
    auto num = [](qreal v) { return QByteArray::number(qRound(v * 1000) / 1000.0, 'g', 6); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement: d += 'M'; break;
        case QPainterPath::LineToElement: d += 'L'; break;
        // Qt stores a cubic as one CurveTo element followed by two data elements, so the C here
        // and the spaces below produce the three points SVG expects. Subpaths need no closing
        // command, as filling closes them.
        case QPainterPath::CurveToElement: d += 'C'; break;
        case QPainterPath::CurveToDataElement: d += ' '; break;
        }
        d += num(e.x) + ',' + num(e.y);
    }
    return d;
}

QByteArray fillRule(const QPainterPath &path)
{
    // The rule must travel with the path: SVG assumes nonzero when none is given, which could fill
    // in the holes of an even-odd path.
    return path.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd";
}

} // namespace

QByteArray svg(bool busy, const QColor &color)
{
    const QPainterPath path = outline(busy);
    const QByteArray d = pathData(path);
    // The 18s here repeat the value of points and must change with it. color.name() gives #rrggbb,
    // so any alpha in the colour is left out.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"18\" viewBox=\"0 0 18 18\">\n"
                             "  <path fill=\"")
        + color.name().toLatin1() + QByteArrayLiteral("\" fill-rule=\"") + fillRule(path)
        + QByteArrayLiteral("\" d=\"") + d + QByteArrayLiteral("\"/>\n</svg>\n");
}

QByteArray symbolicSvg(bool busy)
{
    const QPainterPath path = outline(busy);
    // The path is filled with currentColor, so a host can recolour the whole icon through one
    // property; the cut-outs are real holes and need no background colour.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"18\" viewBox=\"0 0 18 18\">\n"
                             "  <style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:#232629; }</style>\n"
                             "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"")
        + fillRule(path) + QByteArrayLiteral("\" d=\"") + pathData(path) + QByteArrayLiteral("\"/>\n</svg>\n");
}

} // namespace MenuBarIcon
