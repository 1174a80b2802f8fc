// The capture overlay in a real X session: a window shows a rendered text sample, a drag
// made with xdotool captures it, the recogniser reads it. TAVRIN_TEST_SCREENS=left gives
// the session a 1.5x monitor left of a 1x primary one, =above a 2x monitor above it; the
// sample is captured on each. Runs inside tests/desktop/session.sh.
#include "desktoptools.h"
#include "platform/x11/x11screengrabber.h"
#include "run/captureoverlay.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "textsamples.h"

#include <QApplication>
#include <QLineEdit>
#include <QCoroTask>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace {

/// Shows an image pixel for pixel on the screen it is on, whatever that screen's scale.
class SampleWindow final : public QWidget
{
public:
    explicit SampleWindow(QImage image)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
        , m_image(std::move(image))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    const QImage &image() const { return m_image; }
    void showOn(QScreen *screen, QPoint offset)
    {
        createWinId();
        windowHandle()->setScreen(screen);
        const qreal ratio = screen->devicePixelRatio();
        resize(int(std::ceil(m_image.width() / ratio)) + 1, int(std::ceil(m_image.height() / ratio)) + 1);
        move(screen->geometry().topLeft() + offset);
        show();
    }

protected:
    // The copy is tagged with the window's ratio, so Qt draws it without scaling: 300 pixels at
    // 1.5 take 200 points, which are 300 device pixels again. Without the tag the sample would be
    // enlarged and no longer match the image.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        QImage image = m_image;
        image.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(QPointF(0, 0), image);
    }

private:
    QImage m_image;
};

using DesktopTools::xdotool;

/// Where a point of a screen's logical space is in X's pixels.
QPoint nativePoint(QScreen *screen, QPoint logicalOffset)
{
    // The offset alone is scaled, not the screen's origin: at 1.5x, (60, 80) becomes (90, 120)
    // from the monitor's top left corner.
    const qreal ratio = screen->devicePixelRatio();
    // Qt keeps a monitor's native origin as its logical one.
    return screen->geometry().topLeft() + QPoint(qRound(logicalOffset.x() * ratio), qRound(logicalOffset.y() * ratio));
}

// Counts the pixels whose colours differ. Images of different sizes give -1, so a comparison with
// 0 fails for them too.
int differentPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    // One common format without alpha, so that a difference in storage or transparency does not
    // count as a difference in colour.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            n += x.pixel(col, row) != y.pixel(col, row);
    return n;
}

// Looks through this process's own widgets rather than asking X; a hidden overlay that still
// exists does not count.
bool overlayVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](QWidget *w) { return w->isVisible() && qobject_cast<CaptureOverlay *>(w); });
}

/// The screen's pixels at `native`, as X shows them now.
QImage onScreen(QScreen *screen, QRect native)
{
    // The grab begins at the screen's own corner, so the rectangle is moved by the screen's
    // origin: with a monitor at (900, 0), native (960, 80) is (60, 80) in the grab.
    const QImage whole = screen->grabWindow(0).toImage();
    return whole.copy(native.translated(-screen->geometry().topLeft()));
}

/// Shows `window` at 60,80 of `target` and waits (bounded) until X shows its image as it
/// is; where the image is in X's pixels, empty when it never showed so.
QRect showSample(SampleWindow &window, QScreen *target)
{
    const QPoint offset(60, 80);
    window.showOn(target, offset);
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    const QRect native(nativePoint(target, offset), window.image().size());
    const QImage image = window.image();
    return QTest::qWaitFor([&] { return differentPixels(onScreen(target, native), image) == 0; }, 20000) ? native : QRect();
}

} // namespace

class TestCaptureDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void grabsAtNativeSize();
    void dragCapturesAndReads_data();
    void dragCapturesAndReads();
    void cancels_data();
    void cancels();
    void secondCaptureWhileUp();
    void clickIsNotADrag();
    void capturesOnTheUsersWorkspace();

private:
    bool waitForOverlays(QSignalSpy &spy);
    QScreen *screen(int index) const;

    platform::x11::X11ScreenGrabber m_grabber;
    ScreenRegionCapture *m_capture = nullptr;
    RecognizerClient m_recognizer;
};

void TestCaptureDesktop::init()
{
    m_capture = new ScreenRegionCapture(m_grabber, this);
}

// A failed check returns from the test at once and can leave overlays up. Cancelling before the
// delete ends such a capture, so that it does not cover the screen in the next test.
void TestCaptureDesktop::cleanup()
{
    m_capture->cancel();
    delete m_capture;
    m_capture = nullptr;
}

// Index 0 is the primary screen, which Qt lists first. An index past the end gives null, which the
// caller checks.
QScreen *TestCaptureDesktop::screen(int index) const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return index < screens.size() ? screens.at(index) : nullptr;
}

// The signal may already have come before the wait starts, and QSignalSpy::wait counts new signals
// only, so the spy's size is checked first. The spy has to be made before captureRegion is called.
bool TestCaptureDesktop::waitForOverlays(QSignalSpy &spy)
{
    return spy.size() > 0 || spy.wait(20000);
}

void TestCaptureDesktop::grabsAtNativeSize()
{
    for (QScreen *s : QGuiApplication::screens()) {
        const QPixmap shot = s->grabWindow(0);
        QCOMPARE(shot.devicePixelRatio(), s->devicePixelRatio());
        // Qt rounds a monitor's logical size; the grab has the monitor's own pixels.
        QCOMPARE(qRound(shot.width() / shot.devicePixelRatio()), s->geometry().width());
        // The 1.5x monitor is 1000 pixels high, which is 666.67 points, so the quotient is rounded
        // to 667 before it is compared.
        QCOMPARE(qRound(shot.height() / shot.devicePixelRatio()), s->geometry().height());
        // These are the pixel sizes that main gives to xrandr for the scaled monitor; a change
        // there has to be made here too.
        if (s->devicePixelRatio() > 1)
            QCOMPARE(shot.size(), qEnvironmentVariable("TAVRIN_TEST_SCREENS") == QLatin1String("left") ? QSize(900, 1000) : QSize(1600, 400));
    }
}

// The rows for the scaled screen exist only when there is a second monitor, so an unset
// TAVRIN_TEST_SCREENS on a single screen runs the first two.
void TestCaptureDesktop::dragCapturesAndReads_data()
{
    QTest::addColumn<int>("screenIndex");
    QTest::addColumn<QString>("sampleName");
    QTest::newRow("Chinese on the primary screen") << 0 << QStringLiteral("chinese-24");
    QTest::newRow("mixed on the primary screen") << 0 << QStringLiteral("mixed");
    if (QGuiApplication::screens().size() > 1) {
        QTest::newRow("Chinese on the scaled screen") << 1 << QStringLiteral("chinese-24");
        QTest::newRow("English on the scaled screen") << 1 << QStringLiteral("english");
    }
}

void TestCaptureDesktop::dragCapturesAndReads()
{
    QFETCH(int, screenIndex);
    QFETCH(QString, sampleName);
    QScreen *target = screen(screenIndex);
    QVERIFY(target);
    const TextSamples::Sample sample = TextSamples::named(sampleName);
    const QImage image = TextSamples::render(sample).convertToFormat(QImage::Format_RGB32);
    SampleWindow window(image);
    const QRect native = showSample(window, target);
    QVERIFY2(!native.isEmpty(), "the sample never showed on the screen as it is");

    QSignalSpy shown(m_capture, &ScreenRegionCapture::overlaysShown);
    auto task = m_capture->captureRegion();
    QVERIFY(waitForOverlays(shown));
    // Frozen: what changes under the overlay is not captured.
    QImage black(image.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    window.setImage(black);
    QVERIFY(DesktopTools::drag(native.topLeft(), native.topLeft() + QPoint(native.width(), native.height())));
    const std::optional<QImage> captured = QCoro::waitFor(std::move(task));
    QVERIFY(captured);
    QVERIFY(!m_capture->isActive());
    // Pointer positions come in points: on a 1.5x screen an edge can land one pixel off.
    const int slack = target->devicePixelRatio() > 1 ? 1 : 0;
    QVERIFY2(std::abs(captured->width() - image.width()) <= slack && std::abs(captured->height() - image.height()) <= slack,
             qPrintable(QStringLiteral("%1x%2").arg(captured->width()).arg(captured->height())));
    const QRect common(0, 0, std::min(captured->width(), image.width()), std::min(captured->height(), image.height()));
    QCOMPARE(differentPixels(captured->copy(common), image.copy(common)), 0);

    const ScreenText::Recognition read = QCoro::waitFor(m_recognizer.recognize(*captured));
    QVERIFY(std::holds_alternative<QString>(read));
    QCOMPARE(TextSamples::errors(sample, std::get<QString>(read)), 0);
}

// Each row is a complete xdotool argument list, run while the overlays are up.
void TestCaptureDesktop::cancels_data()
{
    QTest::addColumn<QStringList>("action");
    QTest::newRow("Escape") << QStringList{QStringLiteral("key"), QStringLiteral("Escape")};
    QTest::newRow("right click") << QStringList{QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"),
                                                QStringLiteral("click"), QStringLiteral("3")};
    // The button is released after Escape, or X would still hold it down when the next capture
    // begins.
    QTest::newRow("Escape in the middle of a drag")
        << QStringList{QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("mousedown"), QStringLiteral("1"),
                       QStringLiteral("mousemove"),  QStringLiteral("300"), QStringLiteral("200"), QStringLiteral("key"), QStringLiteral("Escape"),
                       QStringLiteral("mouseup"),    QStringLiteral("1")};
}

void TestCaptureDesktop::cancels()
{
    QFETCH(QStringList, action);
    // Some other application has the keyboard focus; it keeps it through the capture.
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("focused before"));
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QCOMPARE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(field.winId())}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getwindowfocus")}).out.trimmed(), QByteArray::number(field.winId()), 10000);
    QSignalSpy shown(m_capture, &ScreenRegionCapture::overlaysShown);
    auto task = m_capture->captureRegion();
    QVERIFY(waitForOverlays(shown));
    QCOMPARE(xdotool(action).exitCode, 0);
    const std::optional<QImage> captured = QCoro::waitFor(std::move(task));
    QVERIFY(!captured);
    QVERIFY(!m_capture->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!overlayVisible(), 10000);
    QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}).out.trimmed(), QByteArray::number(field.winId()));
    // The next capture works.
    QSignalSpy again(m_capture, &ScreenRegionCapture::overlaysShown);
    auto next = m_capture->captureRegion();
    QVERIFY(waitForOverlays(again));
    QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}).exitCode, 0);
    QVERIFY(!QCoro::waitFor(std::move(next)));
}

void TestCaptureDesktop::secondCaptureWhileUp()
{
    QSignalSpy shown(m_capture, &ScreenRegionCapture::overlaysShown);
    auto first = m_capture->captureRegion();
    QVERIFY(waitForOverlays(shown));
    // topLevelWidgets() includes hidden ones, so an overlay that the second call made but did not
    // show would change the count as well.
    const int overlays = int(QApplication::topLevelWidgets().size());
    // A second request during a capture comes back empty without any input, and the first one
    // stays active until it is cancelled below.
    QVERIFY(!QCoro::waitFor(m_capture->captureRegion()));
    QCOMPARE(int(QApplication::topLevelWidgets().size()), overlays);
    QVERIFY(m_capture->isActive());
    m_capture->cancel();
    QVERIFY(!QCoro::waitFor(std::move(first)));
}

void TestCaptureDesktop::clickIsNotADrag()
{
    QSignalSpy shown(m_capture, &ScreenRegionCapture::overlaysShown);
    auto task = m_capture->captureRegion();
    QVERIFY(waitForOverlays(shown));
    QCOMPARE(xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200"), QStringLiteral("click"), QStringLiteral("1")}).exitCode, 0);
    // Still up after the click has been handled: a drag after it still captures.
    QVERIFY(DesktopTools::drag(QPoint(100, 100), QPoint(150, 130)));
    const std::optional<QImage> captured = QCoro::waitFor(std::move(task));
    QVERIFY(captured);
    const int slack = QGuiApplication::screenAt(QPoint(60, 60))->devicePixelRatio() > 1 ? 1 : 0;
    QVERIFY2(std::abs(captured->width() - 50) <= slack && std::abs(captured->height() - 30) <= slack,
             qPrintable(QStringLiteral("%1x%2").arg(captured->width()).arg(captured->height())));
}

int main(int argc, char **argv)
{
    // Two monitors on the session's one X screen when the test asks for them.
    const QString screens = qEnvironmentVariable("TAVRIN_TEST_SCREENS");
    if (screens == QLatin1String("left") && !DesktopTools::setUpMonitors(DesktopTools::Monitors::LeftOfPrimary))
        return 1;
    if (screens == QLatin1String("above") && !DesktopTools::setUpMonitors(DesktopTools::Monitors::AbovePrimary))
        return 1;
    QApplication app(argc, argv);
    TestCaptureDesktop test;
    return QTest::qExec(&test, argc, argv);
}

void TestCaptureDesktop::capturesOnTheUsersWorkspace()
{
    QVERIFY2(DesktopTools::ensureWorkspaces(4), "the window manager keeps fewer than four workspaces");
    QVERIFY(DesktopTools::switchWorkspace(1));
    const auto backToFirst = qScopeGuard([] { DesktopTools::switchWorkspace(0); });
    QScreen *target = screen(0);
    QVERIFY(target);
    const TextSamples::Sample sample = TextSamples::named(QStringLiteral("english"));
    const QImage image = TextSamples::render(sample).convertToFormat(QImage::Format_RGB32);
    SampleWindow window(image);
    const QRect native = showSample(window, target);
    QVERIFY2(!native.isEmpty(), "the sample never showed on the screen as it is");

    QSignalSpy shown(m_capture, &ScreenRegionCapture::overlaysShown);
    auto task = m_capture->captureRegion();
    QVERIFY(waitForOverlays(shown));
    // Every overlay is on the screen of this workspace.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CaptureOverlay *>(w) && w->isVisible())
            QTRY_VERIFY_WITH_TIMEOUT(DesktopTools::isViewable(w->winId()), 20000);
    }
    QVERIFY(DesktopTools::drag(native.topLeft(), native.topLeft() + QPoint(native.width(), native.height())));
    const std::optional<QImage> captured = QCoro::waitFor(std::move(task));
    QVERIFY(captured);
    const QRect common(0, 0, std::min(captured->width(), image.width()), std::min(captured->height(), image.height()));
    QCOMPARE(differentPixels(captured->copy(common), image.copy(common)), 0);
}

#include "tst_capturedesktop.moc"
