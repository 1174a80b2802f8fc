#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

#include <optional>

class QPainter;
class QPalette;

/**
 * The tray icon: a front card with a star cut out of it and a slanted right edge before
 * a back card, outlined while idle and solid while a translation runs. Drawn from its
 * geometry at whatever size is asked, in one colour on a transparent ground.
 */
namespace MenuBarIcon {

/// The side of the icon in its own units; the geometry below is in these.
inline constexpr qreal points = 18;

/// Draws the icon into `painter`, whose coordinates are the icon's units (origin top
/// left). The painter's device must have an alpha channel: the cut-outs erase.
void draw(QPainter &painter, bool busy, const QColor &color);
/// The icon as an image of `pixels` × `pixels` (18 at 1×, 27 at 1.5×, 36 at 2×).
QImage image(bool busy, int pixels = 18, const QColor &color = Qt::black);
/// An icon that draws itself afresh at every size it is shown at. With `themeName`, it
/// also carries that name: a StatusNotifierItem host that finds it in its icon theme
/// draws the themed (symbolic) icon in its panel's own colour; one that does not takes
/// the pictures drawn in `color`.
QIcon icon(bool busy, const QColor &color, const QString &themeName = {});
/// The symbolic icon's name for the application id ("<id>-symbolic", "<id>-busy-symbolic").
QString symbolicName(const QString &appId, bool busy);
/// That name when the icon is installed where hosts look for it (hicolor under the data
/// folders of this session); empty otherwise.
QString installedSymbolicName(const QString &appId, bool busy);
/// The ink for a panel: white on a dark one, black on a light one.
QColor colorForDarkPanel(bool dark);
/// Black on a light panel, white on a dark one, judged from the palette's window colour.
QColor colorFor(const QPalette &palette);
/// The same judged from what the panel shows around the icon: the pixels of `around`
/// outside `inner` (where the icon itself is drawn); absent when there are none.
std::optional<QColor> colorForSurroundings(const QImage &around, const QRect &inner);

/// The same shape as one path (the cut-outs subtracted), and as an SVG document.
QPainterPath outline(bool busy);
QByteArray svg(bool busy, const QColor &color);
/// The shape as a symbolic icon: a host recolours it (GTK's symbolic icons by their
/// "-symbolic" name, KDE's by the ColorScheme-Text class).
QByteArray symbolicSvg(bool busy);

/// @name The geometry, public for tests.
/// Everything left of the slanted line x = 8.4 + offset + 3.5/11·(y − 1.5).
QPainterPath slant(qreal offset);
/// A four-pointed star with its tips `radius` from `center`; `waist` sets its thinness.
QPainterPath sparkle(QPointF center, qreal radius, qreal waist);
///@}

} // namespace MenuBarIcon
