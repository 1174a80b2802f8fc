/*
 * Pins down where the card's window goes, using plain rectangles and no window. Placement is a
 * chain: visibleFrameFor picks the screen area for an anchor, growsUp chooses the side,
 * besideAnchor makes the frame, and clamped moves it into that area. Coordinates are points with y
 * growing upwards, so a frame's top is y + height. Frames include a 40-point margin, which means
 * that the visible card is inset by 40 on each side and may have its margin off the screen.
 */
#include "card/reviewgeometry.h"

#include <QTest>

using platform::ScreenInfo;
namespace G = ReviewGeometry;

Q_DECLARE_METATYPE(QList<platform::ScreenInfo>)

namespace {

// A laptop panel with a 25-point bar at its top, a 1.5× monitor to its left with a
// 40-point panel at the bottom, and a 2× monitor above it.
const ScreenInfo primary{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 1.0, QStringLiteral("primary")};
// The bottom panel lifts the second rectangle's y from 0 to 40 and cuts its height from 1080 to
// 1040.
const ScreenInfo left{QRectF(-1920, 0, 1920, 1080), QRectF(-1920, 40, 1920, 1040), 1.5, QStringLiteral("left")};
// Starts at y 900, where the primary screen ends, because y grows upwards.
const ScreenInfo above{QRectF(0, 900, 1280, 800), QRectF(0, 900, 1280, 800), 2.0, QStringLiteral("above")};
// Shares the edge x = 1440 with the primary, for the anchor that lies exactly between two screens.
const ScreenInfo right{QRectF(1440, 0, 1024, 768), QRectF(1440, 0, 1024, 768), 1.0, QStringLiteral("right")};

} // namespace

class TestReviewGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placement_data();
    void placement();
    void clampedKeepsCardInside_data();
    void clampedKeepsCardInside();
    void mouseAnchor();
    void resizedKeepsAnchoredEdge();
    void panelHeightLimits();
};

void TestReviewGeometry::placement_data()
{
    QTest::addColumn<QList<ScreenInfo>>("screens");
    QTest::addColumn<QRectF>("anchor");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<bool>("growsUp");
    QTest::addColumn<QRectF>("frame");

    const QList<ScreenInfo> all = {primary, left, above};
    // The card's top is 500 - 6 = 494. Adding the margin of 40 and taking off the height of 200
    // gives y = 334; x is 200 - 40 = 160.
    QTest::newRow("room below: hangs 6 under the anchor") << all << QRectF(200, 500, 100, 20) << 200.0 << false << QRectF(160, 334, 540, 200);
    // Upwards, the card's bottom is 100 + 20 + 6 = 126, so the frame starts at 126 - 40 = 86.
    QTest::newRow("100 above the bottom: sits 6 over the anchor")
        << all << QRectF(200, 100, 100, 20) << 200.0 << true << QRectF(160, 86, 540, 200);
    QTest::newRow("little room below but less above: still below")
        << QList<ScreenInfo>{{QRectF(0, 0, 800, 400), QRectF(0, 0, 800, 400), 1, {}}} << QRectF(100, 250, 10, 20) << 200.0 << false
        << QRectF(60, 84, 540, 200);
    // The card may reach 1440 - 8 = 1432; its right edge is x + 500, hence x = 932.
    QTest::newRow("right edge: pulled left to 8 inside") << all << QRectF(1400, 500, 30, 20) << 200.0 << false
                                                         << QRectF(932, 334, 540, 200);
    QTest::newRow("screen left of the primary (1.5x)") << all << QRectF(-1000, 500, 50, 20) << 200.0 << false
                                                       << QRectF(-1040, 334, 540, 200);
    QTest::newRow("left screen, above its bottom panel") << all << QRectF(-1000, 150, 50, 20) << 200.0 << true
                                                         << QRectF(-1040, 136, 540, 200);
    QTest::newRow("screen above the primary (2x)") << all << QRectF(100, 1500, 50, 20) << 300.0 << false
                                                   << QRectF(60, 1234, 540, 300);
    QTest::newRow("near the top of the upper screen") << all << QRectF(100, 1690, 50, 8) << 300.0 << false
                                                      << QRectF(60, 1424, 540, 300);
    // Both edges cannot fit. The top one decides: 150 - 8 = 142 for the card's top, so y = 142 +
    // 40 - 300 = -118.
    QTest::newRow("short screen, card taller than the room: top edge wins")
        << QList<ScreenInfo>{{QRectF(0, 0, 800, 150), QRectF(0, 0, 800, 150), 1, {}}} << QRectF(100, 100, 10, 20) << 300.0 << false
        << QRectF(60, -118, 540, 300);
    QTest::newRow("off every screen: main screen's frame") << all << QRectF(5000, 5000, 10, 10) << 200.0 << false
                                                           << QRectF(932, 707, 540, 200);
    QTest::newRow("zero-width anchor on the shared edge: first screen")
        << QList<ScreenInfo>{primary, right} << QRectF(1440, 500, 0, 20) << 200.0 << false << QRectF(932, 334, 540, 200);
    // Same anchor as the row of the anchor off every screen, showing the position before clamping:
    // y = 5000 - 6 + 40 - 200 = 4834.
    QTest::newRow("no screens: unclamped") << QList<ScreenInfo>{} << QRectF(5000, 5000, 10, 10) << 200.0 << false
                                           << QRectF(4960, 4834, 540, 200);
}

void TestReviewGeometry::placement()
{
    QFETCH(QList<ScreenInfo>, screens);
    QFETCH(QRectF, anchor);
    QFETCH(qreal, height);
    QFETCH(bool, growsUp);
    QFETCH(QRectF, frame);

    const QRectF v = G::visibleFrameFor(anchor, screens);
    QCOMPARE(G::growsUp(anchor, v), growsUp);
    // The expected side can be passed on here, since the comparison above has already ended the
    // test if growsUp differs.
    QCOMPARE(G::clamped(G::besideAnchor(anchor, height, growsUp), v), frame);
}

void TestReviewGeometry::clampedKeepsCardInside_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QRectF>("visible");
    QTest::addColumn<QRectF>("expected");
    const QRectF v(0, 0, 1440, 875);
    QTest::newRow("inside: unchanged") << QRectF(100, 100, 540, 200) << v << QRectF(100, 100, 540, 200);
    // The card's left edge belongs at 8, so the frame's x is 8 - 40 = -32.
    QTest::newRow("left: card edge 8 inside") << QRectF(-200, 100, 540, 200) << v << QRectF(-32, 100, 540, 200);
    QTest::newRow("bottom: card edge 8 inside") << QRectF(100, -300, 540, 200) << v << QRectF(100, -32, 540, 200);
    QTest::newRow("top: card edge 8 inside") << QRectF(100, 800, 540, 200) << v << QRectF(100, 707, 540, 200);
    // Right: 300 - 8 - 500 = -208. Top: 400 - 8 + 40 - 640 = -208.
    QTest::newRow("larger than the screen: right and top win")
        << QRectF(0, 0, 540, 640) << QRectF(0, 0, 300, 400) << QRectF(-208, -208, 540, 640);
    QTest::newRow("empty frame: unchanged") << QRectF(-5000, 9000, 540, 200) << QRectF() << QRectF(-5000, 9000, 540, 200);
}

void TestReviewGeometry::clampedKeepsCardInside()
{
    QFETCH(QRectF, frame);
    QFETCH(QRectF, visible);
    QFETCH(QRectF, expected);
    QCOMPARE(G::clamped(frame, visible), expected);
}

void TestReviewGeometry::mouseAnchor()
{
    const QPointF m(300, 400);
    const QRectF a = G::anchorAtMouse(m);
    const qreal h = 200;
    // With the mouse at (300, 400) the card's left edge is at 312 and its top at 378; opening
    // upwards, its bottom is at 414.
    const QRectF below = G::besideAnchor(a, h, false);
    QCOMPARE(below.x() + G::margin, m.x() + 12);
    QCOMPARE(below.y() + below.height() - G::margin, m.y() - 22);
    const QRectF up = G::besideAnchor(a, h, true);
    QCOMPARE(up.y() + G::margin, m.y() + 14);
}

void TestReviewGeometry::resizedKeepsAnchoredEdge()
{
    const QRectF f(100, 300, 540, 200);
    // The top stays at 500, so doubling the height moves y from 300 down to 100.
    const QRectF down = G::resized(f, 400, false);
    QCOMPARE(down.y() + down.height(), f.y() + f.height());
    QCOMPARE(down.height(), 400.0);
    const QRectF up = G::resized(f, 400, true);
    QCOMPARE(up.y(), f.y());
    QCOMPARE(up.x(), f.x());
}

void TestReviewGeometry::panelHeightLimits()
{
    // Heights are held between 176 and 640; those in between pass unchanged.
    QCOMPARE(G::panelHeight(90), 176.0);
    QCOMPARE(G::panelHeight(300), 300.0);
    QCOMPARE(G::panelHeight(2000), 640.0);
}

QTEST_APPLESS_MAIN(TestReviewGeometry)
#include "tst_reviewgeometry.moc"
