/*
 * Tests the tray icon, two overlapping cards with a star cut out of the front one, by sampling and
 * comparing rendered pixels. Positions are given in icon units and converted to pixels, so the
 * expectations do not depend on the size drawn. MenuBarIcon::image() serves as the reference: the
 * QIcon, the generated SVG and the SVG files in the source tree are each compared with it. Exact
 * equality is asked where the same drawing code should have run, and a small tolerance where a
 * different renderer is involved. Other tests cover the choice of ink colour and the themed icon
 * name.
 */
#include "shell/menubaricon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QTest>

namespace {

// Images drawn at 18 * scale are 180 pixels wide, so the unit position (14, 14) is sampled at
// pixel (140, 140).
constexpr int scale = 10; // pixels per icon unit for sampling

// Returns the alpha, 0 to 255, of the pixel that holds a position given in icon units. The
// position must lie inside the icon, as pixel() has no valid answer beyond the image.
int alphaAt(const QImage &image, QPointF unit)
{
    const qreal k = image.width() / MenuBarIcon::points;
    return qAlpha(image.pixel(int(unit.x() * k), int(unit.y() * k)));
}

// Average opacity from 0 to 1, with partly transparent edge pixels counted in proportion. Being a
// share of the area, it can be compared between images of different sizes. The image must not be
// empty, since the sum is divided by its area.
qreal coverage(const QImage &image)
{
    qreal sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum / (image.width() * image.height());
}

QImage render(const QByteArray &svg, int pixels)
{
    QSvgRenderer renderer(svg);
    QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the SVG paints only its own shapes, so the
    // background must be cleared first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    renderer.render(&p);
    return img;
}

} // namespace

class TestMenuBarIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a position and whether it must be opaque in the idle and in the busy icon.
    // Only positions inside the back card differ between the two; its edge is drawn in both.
    void shapeAtPoints_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<bool>("busy");
        QTest::newRow("inside the back card") << QPointF(14, 14) << false << true;
        QTest::newRow("on the back card's right edge") << QPointF(16.3, 12) << true << true;
        QTest::newRow("front card, lower left") << QPointF(3, 10.5) << true << true;
        QTest::newRow("star centre is cut out") << QPointF(5.5, 7.1) << false << false;
        QTest::newRow("star's right arm is cut out") << QPointF(8.2, 7.1) << false << false;
        // The slanted edge runs from about x 8.4 at height 1.5 to 11.9 at height 12.5, as
        // slantAndSparkleGeometry checks. So x 10 is to its right at height 3, but to its left at
        // height 11 in the next row.
        QTest::newRow("right of the slant, top") << QPointF(10, 3) << false << false;
        QTest::newRow("left of the slant, bottom") << QPointF(10, 11) << true << true;
        QTest::newRow("gap between the cards") << QPointF(11.1, 8) << false << false;
        QTest::newRow("back card right of the gap") << QPointF(13.5, 8) << false << true;
        QTest::newRow("corner outside everything") << QPointF(17.5, 0.5) << false << false;
    }

    void shapeAtPoints()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, idle);
        QFETCH(bool, busy);
        const QImage i = MenuBarIcon::image(false, 18 * scale);
        const QImage b = MenuBarIcon::image(true, 18 * scale);
        QCOMPARE(alphaAt(i, point) > 200, idle);
        QCOMPARE(alphaAt(b, point) > 200, busy);
        // Rejects in-between values, so a sample cannot sit on a smoothed edge where a slight
        // change of drawing would flip the result.
        QVERIFY(alphaAt(i, point) > 200 || alphaAt(i, point) < 55);
    }

    void busyDiffersOnlyInTheBackCard()
    {
        const QImage i = MenuBarIcon::image(false, 18 * scale);
        const QImage b = MenuBarIcon::image(true, 18 * scale);
        // The back card's rectangle ends at 16.5 both ways. Widened by 0.7 on each side it spans
        // 7.5 to 17.2 across and 4.5 to 17.2 down, which leaves room for its edge.
        const QRectF back = QRectF(8.2, 5.2, 8.3, 11.3).adjusted(-0.7, -0.7, 0.7, 0.7);
        int differing = 0;
        for (int y = 0; y < i.height(); ++y) {
            for (int x = 0; x < i.width(); ++x) {
                if (i.pixel(x, y) == b.pixel(x, y))
                    continue;
                ++differing;
                // Uses the centre of the pixel: column 75 stands for x 7.55.
                const QPointF unit((x + 0.5) / scale, (y + 0.5) / scale);
                QVERIFY2(back.contains(unit), qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        // Without this, two identical images would pass, because the loop checks only pixels that
        // differ.
        QVERIFY(differing > 100);
    }

    void oneColourOnTransparent_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("black for light panels") << QColor(Qt::black);
        QTest::newRow("white for dark panels") << QColor(Qt::white);
    }

    void oneColourOnTransparent()
    {
        QFETCH(QColor, colour);
        const QImage img = MenuBarIcon::image(true, 36, colour).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // Only fully opaque pixels are compared. Colours of partly transparent ones are
                // rounded when stored premultiplied, so they need not match exactly.
                if (qAlpha(p) == 255)
                    QCOMPARE(QColor(p).rgb(), colour.rgb());
            }
        }
    }

    // The ink contrasts with the palette's Window colour: black on a light panel, white on a dark
    // one.
    void panelDecidesTheColour()
    {
        QPalette light;
        light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2e));
        QCOMPARE(MenuBarIcon::colorFor(light), QColor(Qt::black));
        QCOMPARE(MenuBarIcon::colorFor(dark), QColor(Qt::white));
    }

    // In the first two rows the pixels under the icon are the opposite of the panel, so sampling
    // the wrong area would give the wrong ink.
    void panelAroundTheIconDecidesTheColour_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<QColor>("inside");
        QTest::addColumn<QColor>("ink");
        QTest::newRow("dark panel, light pixels under the icon") << QColor(0x20, 0x20, 0x28) << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("light panel, dark pixels under the icon") << QColor(0xee, 0xee, 0xee) << QColor(Qt::black) << QColor(Qt::black);
        // The blue channel, 0x90, is above half, yet the panel as a whole is dark and needs white
        // ink.
        QTest::newRow("mid-dark blue panel") << QColor(0x30, 0x50, 0x90) << QColor(Qt::black) << QColor(Qt::white);
    }

    void panelAroundTheIconDecidesTheColour()
    {
        QFETCH(QColor, panel);
        QFETCH(QColor, inside);
        QFETCH(QColor, ink);
        QImage around(26, 26, QImage::Format_RGB32);
        around.fill(panel);
        // Leaves a frame two pixels wide on each side, 2 + 22 + 2 = 26, and only this frame shows
        // the panel colour.
        const QRect inner(2, 2, 22, 22);
        // The painter is a temporary that ends with this statement, so the image is finished
        // before it is read.
        QPainter(&around).fillRect(inner, inside);
        QCOMPARE(MenuBarIcon::colorForSurroundings(around, inner), std::optional(ink));
        // When the icon fills the whole picture there is no frame to judge by, and the result is
        // empty instead of a guess.
        QCOMPARE(MenuBarIcon::colorForSurroundings(around, around.rect()), std::nullopt);
    }

    void drawnAfreshAtEachScale_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::newRow("1x") << 18;
        QTest::newRow("1.5x") << 27;
        QTest::newRow("2x") << 36;
        QTest::newRow("tray of 22") << 22;
    }

    void drawnAfreshAtEachScale()
    {
        QFETCH(int, pixels);
        const QIcon icon = MenuBarIcon::icon(false, Qt::black);
        // Converted because the picture taken from a pixmap may have another pixel format, and the
        // comparison with image() needs the same one.
        const QImage fromIcon = icon.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(fromIcon.size(), QSize(pixels, pixels));
        // Exact equality shows that the icon is drawn at the requested size and not scaled from
        // another one.
        QCOMPARE(fromIcon, MenuBarIcon::image(false, pixels));
        // The same amount of ink at every size: nothing is blurred up from a smaller one.
        QVERIFY(qAbs(coverage(fromIcon) - coverage(MenuBarIcon::image(false, 180))) < 0.03);
    }

    void offersSizesToTraysThatTakePictures()
    {
        const QIcon icon = MenuBarIcon::icon(true, Qt::black);
        QVERIFY(icon.availableSizes().contains(QSize(22, 22)));
        // Sizes are square, so the width is enough to draw the reference. Each size offered must
        // again match a direct drawing.
        for (const QSize &size : icon.availableSizes())
            QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), MenuBarIcon::image(true, size.width()));
    }

    void slantAndSparkleGeometry()
    {
        // Checks the edge at two heights with points 0.05 to either side: it must pass between
        // 8.35 and 8.45 at height 1.5, and between 11.85 and 11.95 at height 12.5.
        const QPainterPath s = MenuBarIcon::slant(0);
        QVERIFY(s.contains(QPointF(8.35, 1.5)));
        QVERIFY(!s.contains(QPointF(8.45, 1.5)));
        QVERIFY(s.contains(QPointF(11.85, 12.5)));
        QVERIFY(!s.contains(QPointF(11.95, 12.5)));
        const QPainterPath star = MenuBarIcon::sparkle(QPointF(5.5, 7.1), 3.6, 0.75);
        // The tips reach 3.6 from the centre: 5.5 - 3.6 = 1.9 and 7.1 - 3.6 = 3.5, with sides of 2
        // * 3.6 = 7.2.
        QCOMPARE(star.boundingRect(), QRectF(1.9, 3.5, 7.2, 7.2));
        QVERIFY(star.contains(QPointF(5.5, 7.1)));
        // Two units across and two up is about 2.83 from the centre. A disc of radius 3.6 would
        // contain that point, but the star must not.
        QVERIFY(!star.contains(QPointF(7.5, 5.1))); // between two tips: thin waist
    }

    void svgMatchesTheDrawing_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << false;
        QTest::newRow("busy") << true;
    }

    void svgMatchesTheDrawing()
    {
        QFETCH(bool, busy);
        const QImage drawn = MenuBarIcon::image(busy, 72);
        const QImage fromSvg = render(MenuBarIcon::svg(busy, Qt::black), 72);
        int off = 0;
        // Counts pixels whose alpha differs by more than half. Two renderers smooth edges
        // differently, so fewer than 40 of the 5184 pixels may be off, while a missing or shifted
        // part would exceed that.
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x)
                off += qAbs(qAlpha(drawn.pixel(x, y)) - qAlpha(fromSvg.pixel(x, y))) > 128;
        QVERIFY2(off < 40, qPrintable(QString::number(off)));
    }

    void symbolicIconsAreInstalledAsDrawn_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << false;
        QTest::newRow("busy") << true;
    }

    void symbolicIconsAreInstalledAsDrawn()
    {
        // The files hosts recolour are the drawing itself, in the host's colour.
        QFETCH(bool, busy);
        // TAVRIN_SOURCE_DIR must point at the source tree; if it is unset, the path starts at
        // /resources and opening the file should fail.
        QFile file(qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/resources/icons/hicolor/scalable/apps/")
                   + MenuBarIcon::symbolicName(QStringLiteral("app.tavrin.Tavrin"), busy) + QStringLiteral(".svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        // Compared byte for byte, so a change to the drawing or to the SVG text requires the file
        // in the source tree to be written anew.
        QCOMPARE(svg, MenuBarIcon::symbolicSvg(busy));
        QVERIFY(svg.contains("class=\"ColorScheme-Text\""));
        QVERIFY(svg.contains("fill=\"currentColor\""));
        // Only alpha is compared from here on, so it does not matter which colour currentColor
        // turns into.
        const QImage fromFile = render(svg, 72);
        const QImage drawn = MenuBarIcon::image(busy, 72);
        int off = 0;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x)
                off += qAbs(qAlpha(drawn.pixel(x, y)) - qAlpha(fromFile.pixel(x, y))) > 128;
        QVERIFY2(off < 40, qPrintable(QString::number(off)));
    }

    void themedNameOnlyWhereTheIconIsInstalled()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // Both search locations are redirected into the temporary folder, so an icon installed on
        // the machine cannot be found. The "none" folder is not created.
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        qputenv("XDG_DATA_DIRS", data.filePath(QStringLiteral("none")).toLocal8Bit());
        const QString id = QStringLiteral("org.example.Tray");
        QCOMPARE(MenuBarIcon::installedSymbolicName(id, false), QString());
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("icons/hicolor/scalable/apps")));
        QFile file(data.filePath(QStringLiteral("icons/hicolor/scalable/apps/org.example.Tray-symbolic.svg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(MenuBarIcon::symbolicSvg(false));
        // Closing writes out buffered data, so the file is complete before the lookup.
        file.close();
        QCOMPARE(MenuBarIcon::installedSymbolicName(id, false), QStringLiteral("org.example.Tray-symbolic"));
        // Idle and busy are looked up separately: only the idle file exists, so the busy name
        // stays empty.
        QCOMPARE(MenuBarIcon::installedSymbolicName(id, true), QString());
        // The icon carries the name for hosts, and still draws its pictures in its colour.
        const QIcon icon = MenuBarIcon::icon(false, Qt::white, MenuBarIcon::installedSymbolicName(id, false));
        QCOMPARE(icon.name(), QStringLiteral("org.example.Tray-symbolic"));
        // Carrying a theme name must not make the icon load the black SVG just written; its
        // pictures are still drawn in the white asked for.
        QCOMPARE(icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 MenuBarIcon::image(false, 22, Qt::white));
        QCOMPARE(MenuBarIcon::icon(false, Qt::white).name(), QString());
    }

    // The application icon is compared by shape only, not byte for byte as the symbolic files are.
    // At 96 pixels a side, fewer than 60 of 9216 pixels may differ clearly.
    void installedDesktopIconIsTheIdleShape()
    {
        QFile file(qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/resources/icons/hicolor/scalable/apps/app.tavrin.Tavrin.svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        const QImage fromFile = render(svg, 96);
        const QImage drawn = MenuBarIcon::image(false, 96);
        int off = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                off += qAbs(qAlpha(drawn.pixel(x, y)) - qAlpha(fromFile.pixel(x, y))) > 128;
        QVERIFY2(off < 60, qPrintable(QString::number(off)));
    }
};

// The icon tests use QPixmap, which needs a GUI application; QTEST_MAIN creates one when the test
// is built with Qt's GUI support.
QTEST_MAIN(TestMenuBarIcon)
#include "tst_menubaricon.moc"
