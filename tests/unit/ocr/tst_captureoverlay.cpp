// One screen's capture overlay, offscreen: what a drag selects in the screen's own pixels.
#include "run/captureoverlay.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

/// A screen picture whose every pixel tells where it is: red = x, green = y (mod 256).
QPixmap coordinates(QSize native, qreal ratio)
{
    // RGB32 has no alpha of its own, so pixels read back as opaque and compare equal to qRgb()
    // values.
    QImage image(native, QImage::Format_RGB32);
    for (int y = 0; y < native.height(); ++y)
        for (int x = 0; x < native.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, 0));
    QPixmap pixmap = QPixmap::fromImage(image);
    // The ratio changes only how many points the picture covers, not its pixels: 400 × 300 pixels
    // at 2.0 are 200 × 150 points.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

using Result = std::optional<QImage>;

} // namespace

// The geometry tests call nativeRect() and crop() directly; the others send mouse and key events
// and watch finished(). That signal carries an optional image: a picture when a selection was
// made, an empty optional when the capture was cancelled. Each test builds its own overlay, so no
// selection carries over.
class TestCaptureOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nativeRect_data();
    void nativeRect();
    void drag_data();
    void drag();
    void cancels_data();
    void cancels();
    void clickKeepsItUp();
    void drawsSelectionAndSize();
};

// The two drag ends are in points, the expected rectangle in pixels of the picture, which is 400 ×
// 300 pixels in every row.
void TestCaptureOverlay::nativeRect_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1x") << 1.0 << QPointF(10, 20) << QPointF(110, 70) << QRect(10, 20, 100, 50);
    QTest::newRow("dragged up and left") << 1.0 << QPointF(110, 70) << QPointF(10, 20) << QRect(10, 20, 100, 50);
    QTest::newRow("2x") << 2.0 << QPointF(10, 20) << QPointF(110, 70) << QRect(20, 40, 200, 100);
    QTest::newRow("1.5x, whole points") << 1.5 << QPointF(10, 20) << QPointF(110, 70) << QRect(15, 30, 150, 75);
    // 10 2/3 points × 1.5 is pixel 16; cutting the point to 10 first would give 15. The lower end,
    // 30 1/3 × 1.5 = 45.5, comes out as 46, hence the height 46 - 30 = 16.
    QTest::newRow("1.5x, fractions of points kept") << 1.5 << QPointF(10 + 2 / 3.0, 20) << QPointF(20, 30 + 1 / 3.0) << QRect(16, 30, 14, 16);
    // Both ends are clipped to the picture: -50 becomes 0 and 5000 becomes 400, while the 30
    // inside it stays.
    QTest::newRow("past the screen's edges") << 1.0 << QPointF(-50, -50) << QPointF(5000, 30) << QRect(0, 0, 400, 30);
}

void TestCaptureOverlay::nativeRect()
{
    QFETCH(qreal, ratio);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QRect, expected);
    const QSize native(400, 300);
    CaptureOverlay overlay(QGuiApplication::primaryScreen(), coordinates(native, ratio));
    QCOMPARE(overlay.nativeRect(from, to), expected);
    const QImage crop = overlay.crop(from, to);
    QCOMPARE(crop.size(), expected.size());
    // The crop counts in plain pixels even on a scaled screen; at 2x a ratio left on it would make
    // the 200 × 100 pixels pass for 100 × 50 points.
    QCOMPARE(crop.devicePixelRatio(), 1.0);
    // The crop's first pixel is the screen's pixel at the rectangle's corner.
    QCOMPARE(crop.pixel(0, 0), qRgb(expected.x() % 256, expected.y() % 256, 0));
}

// The first point of a path is the press, the last one is also where the button is released.
void TestCaptureOverlay::drag_data()
{
    QTest::addColumn<QList<QPoint>>("path");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("down right") << QList<QPoint>{{30, 40}, {60, 50}, {130, 90}} << QRect(30, 40, 100, 50);
    QTest::newRow("up left") << QList<QPoint>{{130, 90}, {100, 60}, {30, 40}} << QRect(30, 40, 100, 50);
}

void TestCaptureOverlay::drag()
{
    QFETCH(QList<QPoint>, path);
    QFETCH(QRect, expected);
    CaptureOverlay overlay(QGuiApplication::primaryScreen(), coordinates(QSize(400, 300), 1.0));
    QSignalSpy finished(&overlay, &CaptureOverlay::finished);
    QTest::mousePress(&overlay, Qt::LeftButton, {}, path.first());
    for (qsizetype i = 1; i < path.size(); ++i) {
        // For a move the changed button is NoButton, and the held left button goes into the button
        // state; that state is what marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, path.at(i), overlay.mapToGlobal(path.at(i)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&overlay, &move);
    }
    // Moving alone must not end the capture, only the release does.
    QVERIFY(finished.isEmpty());
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, path.last());
    QCOMPARE(finished.size(), 1);
    const Result image = finished.first().first().value<Result>();
    QVERIFY(image);
    // The far edge is not counted in: from 30 to 130 is 100 pixels, not 101.
    QCOMPARE(image->size(), expected.size());
    QCOMPARE(image->pixel(0, 0), qRgb(expected.x(), expected.y(), 0));
}

void TestCaptureOverlay::cancels_data()
{
    QTest::addColumn<bool>("rightClick");
    QTest::newRow("Escape") << false;
    QTest::newRow("right click") << true;
}

void TestCaptureOverlay::cancels()
{
    QFETCH(bool, rightClick);
    CaptureOverlay overlay(QGuiApplication::primaryScreen(), coordinates(QSize(400, 300), 1.0));
    QSignalSpy finished(&overlay, &CaptureOverlay::finished);
    // Starts a drag first, so both ways of cancelling are tried with a selection under way and the
    // left button still down.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    if (rightClick)
        QTest::mousePress(&overlay, Qt::RightButton, {}, QPoint(50, 50));
    else
        QTest::keyClick(&overlay, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!finished.first().first().value<Result>());
}

// A drag too small in one direction counts as a click, however long it is in the other. Neither
// that nor an unrelated key may emit finished(), so the user can simply try again.
void TestCaptureOverlay::clickKeepsItUp()
{
    CaptureOverlay overlay(QGuiApplication::primaryScreen(), coordinates(QSize(400, 300), 1.0));
    QSignalSpy finished(&overlay, &CaptureOverlay::finished);
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(12, 40));
    QVERIFY(finished.isEmpty()); // two pixels wide: still a click
    QTest::keyClick(&overlay, Qt::Key_A);
    QVERIFY(finished.isEmpty());
}

void TestCaptureOverlay::drawsSelectionAndSize()
{
    QPixmap grey(400, 300);
    grey.fill(QColor(200, 200, 200));
    CaptureOverlay overlay(QGuiApplication::primaryScreen(), grey);
    // Sized like the picture at ratio 1, so that the widget positions below are also picture
    // pixels.
    overlay.resize(400, 300);
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 200), overlay.mapToGlobal(QPointF(300, 200)), Qt::NoButton, Qt::LeftButton, {});
    // The button is not released, so the grab shows the overlay in mid-drag with the selection
    // from (100, 100) to (300, 200).
    QApplication::sendEvent(&overlay, &move);
    const QImage drawn = overlay.grab().toImage();
    // The selection shows the frozen screen as it is, the rest is veiled.
    QCOMPARE(QColor(drawn.pixel(200, 150)), QColor(200, 200, 200));
    // (50, 250) lies left of and below the selection; the veil must bring its grey down from 200
    // to under 170.
    QVERIFY(qGray(drawn.pixel(50, 250)) < 170);
    // Its size in pixels sits just above it: light text on a dark label.
    int light = 0;
    // This strip of 80 × 20 pixels ends at the selection's top edge, y = 100. The screen's own
    // grey is 200, so only something drawn lighter passes 220. The low count of 10 leaves room for
    // different fonts.
    for (int y = 80; y < 100; ++y)
        for (int x = 100; x < 180; ++x)
            light += qGray(drawn.pixel(x, y)) > 220;
    QVERIFY(light > 10);
}

QTEST_MAIN(TestCaptureOverlay)
#include "tst_captureoverlay.moc"
