/*
 * Supplies the visual building blocks of the interface: tinted icons, fonts, palette-derived
 * colours, soft shadows and rounded surfaces. symbol() prefers an icon of the current theme, falls
 * back to the bundled SVG and recolours either one, while shadow() draws a rounded shape and blurs
 * its alpha. Both keep finished images in caches keyed by their inputs, so anything new that
 * affects the picture must join the key. The caches and the theme lookup table are shared without
 * a lock, and pixmaps belong to the GUI thread, so call these from there.
 */
#include "look.h"

#include <QApplication>
#include <QCache>
#include <QDirIterator>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmapCache>
#include <QRegion>
#include <QSvgRenderer>

#include <cmath>
#include <vector>

// Q_INIT_RESOURCE declares an external function and so must not be used inside a namespace; that
// is why this helper stands before Look.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace Look {
namespace {

struct SymbolInfo {
    const char *resource;
    const char *themeName; ///< a symbolic icon of the freedesktop naming, or nullptr
};

// The switch has no default, so a compiler can warn when a new Symbol lacks a case. The return
// after it serves only values outside the listed ones.
SymbolInfo info(Symbol s)
{
    switch (s) {
    case Symbol::Translate: return {"translate", nullptr};
    case Symbol::TextViewfinder: return {"text.viewfinder", nullptr};
    case Symbol::Pin: return {"pin", nullptr};
    case Symbol::PinFill: return {"pin.fill", nullptr};
    case Symbol::XMark: return {"xmark", "window-close-symbolic"};
    case Symbol::DocOnDoc: return {"doc.on.doc", "edit-copy-symbolic"};
    case Symbol::ArrowClockwise: return {"arrow.clockwise", "view-refresh-symbolic"};
    case Symbol::ExclamationTriangleFill: return {"exclamationmark.triangle.fill", "dialog-warning-symbolic"};
    case Symbol::TextQuote: return {"text.quote", nullptr};
    case Symbol::ChevronDown: return {"chevron.down", "pan-down-symbolic"};
    }
    return {"xmark", nullptr};
}

/// Whether the current icon theme itself has `name`. QIcon's own lookup falls back by
/// dropping name parts ("view-refresh-symbolic" to "view"), which can find a wrong icon.
bool themeHas(const QString &name)
{
    // Keyed by theme and name, so switching themes searches afresh. Misses are remembered too: an
    // icon installed later is not noticed while the program runs.
    static QHash<QString, bool> known;
    const QString theme = QIcon::themeName();
    const QString key = theme + QLatin1Char('/') + name;
    if (auto it = known.constFind(key); it != known.constEnd())
        return *it;
    bool found = false;
    if (!theme.isEmpty()) {
        const QStringList files = {name + QStringLiteral(".svg"), name + QStringLiteral(".png"), name + QStringLiteral(".symbolic.png")};
        for (const QString &path : QIcon::themeSearchPaths()) {
            // Looks through the theme's own folder with its subfolders for the exact file names.
            // Themes it inherits from are not searched, so an icon found only there counts as
            // missing.
            QDirIterator it(path + QLatin1Char('/') + theme, files, QDir::Files, QDirIterator::Subdirectories);
            if (it.hasNext()) {
                found = true;
                break;
            }
        }
    }
    known.insert(key, found);
    return found;
}

QImage tinted(QImage image, const QColor &colour)
{
    QPainter p(&image);
    // SourceIn keeps the image's alpha and takes the colour from the fill; the default mode would
    // paint a solid square. Alphas multiply, so a half-covered pixel under a half-transparent
    // colour ends at a quarter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    return image;
}

// Chooses n odd box widths whose combined variance comes close to sigma squared, a box of width w
// having variance (w * w - 1) / 12. For sigma 4 and n 3 the ideal width is sqrt(65), about 8.06,
// so wl is 7 and wu is 9; mIdeal is 1.5, m rounds to 2, and the result is 7, 7, 9. Sigma 0 gives
// 1, 1, 1, which blurs nothing.
std::vector<int> boxesForGauss(double sigma, int n)
{
    const double wIdeal = std::sqrt((12 * sigma * sigma / n) + 1);
    int wl = int(std::floor(wIdeal));
    // Widths must be odd so that a box has a centre pixel and does not shift the image.
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::lround(mIdeal));
    std::vector<int> sizes;
    for (int i = 0; i < n; ++i)
        sizes.push_back(i < m ? wl : wu);
    return sizes;
}

// Averages along rows or columns with a running sum, so the cost does not grow with r. src and dst
// must be different buffers, because the sum still reads source pixels behind the one just
// written. Pixels outside the image count as zero and the divisor stays 2 * r + 1, so values fade
// towards the border.
void boxBlurPass(std::vector<float> &src, std::vector<float> &dst, int w, int h, int r, bool horizontal)
{
    const int len = horizontal ? w : h, lines = horizontal ? h : w;
    const float scale = 1.0f / float(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> float & { return horizontal ? src[line * w + i] : src[i * w + line]; };
        auto out = [&](int i) -> float & { return horizontal ? dst[line * w + i] : dst[i * w + line]; };
        float acc = 0;
        for (int i = -r; i <= r; ++i)
            acc += (i >= 0 && i < len) ? at(i) : 0.0f;
        for (int i = 0; i < len; ++i) {
            out(i) = acc * scale;
            // Slides the window one step: with r 3 and i 10 it covers 7 to 13, then adds 14 and
            // drops 7 for i 11.
            const int add = i + r + 1, sub = i - r;
            acc += (add < len ? at(add) : 0.0f) - (sub >= 0 ? at(sub) : 0.0f);
        }
    }
}

} // namespace

QString symbolResource(Symbol s)
{
    return QStringLiteral(":/tavrin/icons/%1.svg").arg(QLatin1String(info(s).resource));
}

QPixmap symbol(Symbol s, qreal size, const QColor &colour, qreal dpr)
{
    static bool once = (initIconResources(), true);
    Q_UNUSED(once);
    // Size is in logical units: 16 at a ratio of 1.25 gives 20 pixels. The minimum of 1 avoids a
    // null image, which cannot be painted on.
    const int px = std::max(1, int(std::lround(size * dpr)));
    // The key holds the pixel size and not the ratio, so 20 at ratio 1 and 10 at ratio 2 share an
    // entry. The ratio is therefore set on the copy handed out, after the lookup or the insert.
    const QString key = QStringLiteral("tavrin-symbol/%1/%2/%3/%4").arg(int(s)).arg(px).arg(colour.rgba()).arg(QIcon::themeName());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        cached.setDevicePixelRatio(dpr);
        return cached;
    }
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const SymbolInfo i = info(s);
    bool drawn = false;
    if (i.themeName && themeHas(QLatin1String(i.themeName))) {
        const QPixmap themed = QIcon::fromTheme(QLatin1String(i.themeName)).pixmap(QSize(px, px));
        if (!themed.isNull()) {
            QPainter p(&image);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // QIcon may return a pixmap smaller than requested, so it is stretched over the full
            // square. If it returns a null one, the bundled SVG below is used.
            p.drawPixmap(QRect(0, 0, px, px), themed);
            drawn = true;
        }
    }
    if (!drawn) {
        QSvgRenderer renderer(symbolResource(s));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, px, px));
    }
    QPixmap pixmap = QPixmap::fromImage(tinted(std::move(image), colour));
    QPixmapCache::insert(key, pixmap);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QFont font(TextStyle style)
{
    QFont f = QApplication::font();
    // Changes f in place and returns a copy. Sizes are fixed in pixels, so only the family and
    // other traits follow the application font, not its size.
    auto sized = [&f](int px, QFont::Weight weight) {
        f.setPixelSize(px);
        f.setWeight(weight);
        return f;
    };
    switch (style) {
    case TextStyle::Headline: return sized(13, QFont::DemiBold);
    case TextStyle::Body: return sized(13, QFont::Normal);
    case TextStyle::Callout: return sized(12, QFont::Normal);
    case TextStyle::Caption: return sized(11, QFont::Normal);
    case TextStyle::Control: return sized(13, QFont::Normal);
    case TextStyle::ControlProminent: return sized(13, QFont::Medium);
    case TextStyle::Toolbar: return sized(12, QFont::Medium);
    case TextStyle::ToolbarLanguage: return sized(11, QFont::DemiBold);
    }
    return f;
}

Colours colours(const QPalette &palette)
{
    Colours c;
    // Lightness runs from 0 to 255, so a window colour in the darker half selects the dark values.
    // The Active group is named throughout so that the colours stay the same when the window loses
    // focus.
    c.dark = palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
    c.primary = palette.color(QPalette::Active, QPalette::WindowText);
    c.secondary = c.primary;
    c.secondary.setAlphaF(c.dark ? 0.62 : 0.58);
    c.quaternaryFill = c.primary;
    c.quaternaryFill.setAlphaF(c.dark ? 0.12 : 0.08);
    c.accent = palette.color(QPalette::Active, QPalette::Highlight);
    c.onAccent = palette.color(QPalette::Active, QPalette::HighlightedText);
    c.separator = c.primary;
    c.separator.setAlphaF(c.dark ? 0.2 : 0.13);
    // QColor ignores the alpha byte of a plain RGB number, so these are opaque although their top
    // byte is zero.
    c.warning = QColor(c.dark ? 0xFF9F0A : 0xF08C00);
    return c;
}

QColor Colours::material(bool translucent) const
{
    QColor m = dark ? QColor(44, 44, 46) : QColor(246, 246, 247);
    if (translucent)
        m.setAlphaF(0.94);
    return m;
}

qreal shadowPad(qreal blur)
{
    // shadow() takes blur as two sigmas, so this margin is three sigmas: blur 8 gives 12, while
    // its boxes of 7, 7 and 9 spread by 3 + 3 + 4 = 10. The image starts this far above and left
    // of the shape it belongs to.
    return std::ceil(blur * 1.5);
}

QImage shadow(const QSizeF &size, qreal cornerRadius, qreal blur, qreal dpr)
{
    // Each entry costs 1, so eight images are held and the least recently used goes first. Callers
    // get an implicitly shared copy, which outlives eviction.
    static QCache<QString, QImage> cache(8);
    const QString key = QStringLiteral("%1x%2/%3/%4@%5").arg(size.width()).arg(size.height()).arg(cornerRadius).arg(blur).arg(dpr);
    if (QImage *hit = cache.object(key))
        return *hit;

    const qreal pad = shadowPad(blur);
    const int w = int(std::ceil((size.width() + 2 * pad) * dpr)), h = int(std::ceil((size.height() + 2 * pad) * dpr));
    QImage shape(w, h, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels of shape are read.
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(QPointF(pad, pad), size), cornerRadius, cornerRadius);
    }
    // Floats keep the fractions between passes; rounding happens once, at the end.
    std::vector<float> a(size_t(w) * h), b(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = float(qAlpha(line[x]));
    }
    // Three box passes approximate a Gaussian; the blur radius is taken as two sigmas.
    for (int box : boxesForGauss(blur * dpr / 2.0, 3)) {
        const int r = (box - 1) / 2;
        if (r <= 0)
            continue;
        // Across into b, then down back into a, so a holds the result after each box. A radius of
        // 0 would only copy and is skipped.
        boxBlurPass(a, b, w, h, r, true);
        boxBlurPass(b, a, w, h, r, false);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, std::clamp(int(std::lround(a[size_t(y) * w + x])), 0, 255));
    }
    // Set before the insert so that cache hits carry the ratio too. The cache takes ownership of
    // the new QImage.
    result.setDevicePixelRatio(dpr);
    cache.insert(key, new QImage(result));
    return result;
}

QRegion shapeRegion(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // The outline is rounded to whole pixels, so the region has hard, stepped edges.
    return QRegion(path.toFillPolygon().toPolygon());
}

void fillShape(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour)
{
    const QRegion region = shapeRegion(rect, radius);
    // The rectangles of a region do not overlap, so a translucent colour is blended just once per
    // pixel.
    for (const QRect &r : region)
        p.fillRect(r, colour);
}

void paintSurface(QPainter &p, const QRectF &rect, qreal radius, const Colours &c, bool translucent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.material(translucent));
    p.drawRoundedRect(rect, radius, radius);
    QPen border(c.separator, 1);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so insetting by half keeps the border inside rect;
    // the smaller radius keeps its corners concentric with the fill.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.restore();
}

QIcon applicationIcon()
{
    // Unlike symbol(), this keeps the artwork's own colours and does not consult the icon theme.
    return QIcon(QStringLiteral(":/tavrin/icons/app.tavrin.Tavrin.svg"));
}

} // namespace Look
