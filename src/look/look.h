#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>

class QPalette;
class QPainter;
class QRectF;
class QRegion;

/// The shared look of the floating windows: symbols, fonts, colours, shadows.
namespace Look {

enum class Symbol {
    Translate,
    TextViewfinder,
    Pin,
    PinFill,
    XMark,
    DocOnDoc,
    ArrowClockwise,
    ExclamationTriangleFill,
    TextQuote,
    ChevronDown,
};

/// The symbol `size` points square in one colour: the icon theme's symbolic icon where
/// one fits, else the application's own drawing.
QPixmap symbol(Symbol symbol, qreal size, const QColor &colour, qreal devicePixelRatio);
/// The file name of the application's own drawing (resource path).
QString symbolResource(Symbol symbol);

enum class TextStyle { Headline, Body, Callout, Caption, Control, ControlProminent, Toolbar, ToolbarLanguage };
QFont font(TextStyle style);

/// Colours derived from the widget palette, light or dark.
struct Colours {
    bool dark = false;
    QColor primary;
    QColor secondary;
    QColor quaternaryFill; ///< the faint fill of small round buttons and placeholders
    QColor accent;
    QColor onAccent;
    QColor separator;
    QColor warning;
    /// The card's and the bar's surface: translucent with a compositor, else opaque.
    QColor material(bool translucent) const;
};
Colours colours(const QPalette &palette);

/// A soft black shadow of a rounded rectangle of `size`, blurred with radius `blur`, at
/// full strength (paint it with the opacity wanted). The image extends `shadowPad(blur)`
/// points beyond the rectangle on every side. Cached by its parameters.
QImage shadow(const QSizeF &size, qreal cornerRadius, qreal blur, qreal devicePixelRatio);
qreal shadowPad(qreal blur);

/// The pixels of a rounded rectangle, aliased: the window shape without a compositor.
QRegion shapeRegion(const QRectF &rect, qreal cornerRadius);
/// Fills exactly `shapeRegion`, so that no pixel inside the shape stays undrawn.
void fillShape(QPainter &painter, const QRectF &rect, qreal cornerRadius, const QColor &colour);

/// The surface of a card or bar: material fill, 1-point separator border inside the edge.
void paintSurface(QPainter &painter, const QRectF &rect, qreal cornerRadius, const Colours &colours, bool translucent);

/// The application's own icon, the hicolor one it installs: the icon of its titled windows.
QIcon applicationIcon();

} // namespace Look
