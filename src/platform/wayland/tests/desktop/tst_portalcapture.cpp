// Screenshots through the desktop's real Screenshot portal in the headless Wayland sessions:
// the picture is of the screen (a window of this test's own shows a known pattern there), the
// region overlay covers the screen, a drag over the pattern gives its pixels, Escape cancels,
// and the portal's file is gone after every capture. On GNOME the permission store decides:
// granted before, and refused once to see the refusal said.
#include "platform/wayland/portalscreengrabber.h"
#include "run/captureoverlay.h"
#include "run/screenregioncapture.h"

#include "desktoptools.h"

#include <QApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>

using namespace DesktopTools;
using platform::ScreenGrab;

namespace {

/// Blocks of colour no desktop draws by itself, the same every run.
QImage pattern()
{
    QImage image(240, 120, QImage::Format_RGB32);
    QRandomGenerator random(7);
    QPainter painter(&image);
    for (int y = 0; y < image.height(); y += 12)
        for (int x = 0; x < image.width(); x += 12)
            painter.fillRect(x, y, 12, 12, QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return image;
}

/// Shows an image pixel for pixel where it is put, above the desktop's own windows.
class PatternWindow final : public QWidget
{
public:
    explicit PatternWindow(QImage image)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
        , m_image(std::move(image))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(m_image.size());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

QList<CaptureOverlay *> visibleOverlays()
{
    QList<CaptureOverlay *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<CaptureOverlay *>(w); overlay && overlay->isVisible())
            found.append(overlay);
    }
    return found;
}

QCoro::Task<void> captureInto(ScreenRegionCapture &capture, std::optional<std::optional<QImage>> &result)
{
    result = co_await capture.captureRegion();
}

const QString storeService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString storePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

/// Sets what the permission store says about screenshots of applications without a sandbox.
bool storeScreenshotPermission(const QString &value)
{
    QDBusMessage call = QDBusMessage::createMethodCall(storeService, storePath, storeService, QStringLiteral("SetPermission"));
    call << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString() << QStringList{value};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, waitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << "permission store:" << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestPortalCapture : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void picturesTheScreen();
    void dragGivesTheRegion();
    void escapeCancels();
    void cancelWhileThePortalWorks();
    void refusalIsSaid();

public Q_SLOTS:
    // Every Request's answer on this process's connection, the grabber's among them.
    void onResponse(uint, const QVariantMap &results)
    {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (uri.isLocalFile())
            m_portalFiles.append(uri.toLocalFile());
    }

private:
    /// Every file the portal has named so far is gone (the grabber deletes them at once).
    bool portalFilesGone() const
    {
        return std::none_of(m_portalFiles.cbegin(), m_portalFiles.cend(), [](const QString &f) { return QFile::exists(f); });
    }

    std::unique_ptr<platform::ScreenGrabber> m_grabber;
    std::unique_ptr<PatternWindow> m_window;
    QImage m_pattern = pattern();
    QPoint m_place{300, 200};
    QStringList m_portalFiles;
};

void TestPortalCapture::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "the suite's windows run on Xwayland");
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), QString(), QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap))));
    if (desktopName() == QLatin1String("gnome-wayland"))
        QVERIFY(storeScreenshotPermission(QStringLiteral("yes")));
    m_grabber = platform::wayland::createPortalScreenGrabber();
    QVERIFY(m_grabber->isAvailable());
    QVERIFY(m_grabber->isPermitted());
    m_window = std::make_unique<PatternWindow>(m_pattern);
    m_window->move(QGuiApplication::primaryScreen()->geometry().topLeft() + m_place);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPortalCapture::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(visibleOverlays().isEmpty(), waitTimeoutMs);
    QVERIFY(portalFilesGone());
}

void TestPortalCapture::picturesTheScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Shown is not yet drawn by the compositor: grabbed again until the pattern is there.
    ScreenGrab grab;
    const auto patternShown = [&] {
        grab = QCoro::waitFor(m_grabber->grabScreens());
        if (!grab.ok() || grab.shots.isEmpty())
            return false;
        QImage shot = grab.shots.first().image;
        const qreal ratio = shot.devicePixelRatio();
        shot.setDevicePixelRatio(1.0);
        return ratio == 1.0 && shot.copy(QRect(m_place, m_pattern.size())).convertToFormat(QImage::Format_RGB32) == m_pattern;
    };
    QVERIFY2(waitUntil(patternShown), qPrintable(grab.detail));
    QCOMPARE(grab.shots.size(), QGuiApplication::screens().size());
    QCOMPARE(grab.shots.first().screen.data(), screen);
    QCOMPARE(grab.shots.first().image.size(), screen->geometry().size());
    // The answer reaches this test's subscription after the grabber's.
    QTRY_VERIFY_WITH_TIMEOUT(!m_portalFiles.isEmpty(), waitTimeoutMs);
    QVERIFY(portalFilesGone());
}

void TestPortalCapture::dragGivesTheRegion()
{
    ScreenRegionCapture capture(*m_grabber);
    QSignalSpy shown(&capture, &ScreenRegionCapture::overlaysShown);
    std::optional<std::optional<QImage>> result;
    const qsizetype filesBefore = m_portalFiles.size();
    auto task = captureInto(capture, result);
    QVERIFY(shown.wait(waitTimeoutMs));
    // Full screen on every output, each on its own.
    const QList<CaptureOverlay *> overlays = visibleOverlays();
    QCOMPARE(overlays.size(), QGuiApplication::screens().size());
    for (CaptureOverlay *overlay : overlays) {
        QVERIFY(overlay->windowHandle()->screen());
        QCOMPARE(overlay->geometry(), overlay->windowHandle()->screen()->geometry());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_portalFiles.size(), filesBefore + 1, waitTimeoutMs);
    QVERIFY(portalFilesGone());

    const QPoint origin = QGuiApplication::primaryScreen()->geometry().topLeft() + m_place;
    QVERIFY(drag(origin, origin + QPoint(m_pattern.width(), m_pattern.height())));
    QVERIFY(waitUntil([&] { return result.has_value(); }));
    QVERIFY(result->has_value());
    QCOMPARE((*result)->convertToFormat(QImage::Format_RGB32), m_pattern);
}

void TestPortalCapture::escapeCancels()
{
    ScreenRegionCapture capture(*m_grabber);
    QSignalSpy shown(&capture, &ScreenRegionCapture::overlaysShown);
    std::optional<std::optional<QImage>> result;
    auto task = captureInto(capture, result);
    QVERIFY(shown.wait(waitTimeoutMs));
    QVERIFY(keys({QStringLiteral("Escape")}));
    QVERIFY(waitUntil([&] { return result.has_value(); }));
    QVERIFY(!result->has_value());
    QVERIFY(!capture.isActive());
}

void TestPortalCapture::cancelWhileThePortalWorks()
{
    ScreenRegionCapture capture(*m_grabber);
    QSignalSpy grabbed(&capture, &ScreenRegionCapture::grabbed);
    std::optional<std::optional<QImage>> result;
    const qsizetype filesBefore = m_portalFiles.size();
    auto task = captureInto(capture, result);
    // A second trigger while the portal works starts nothing.
    std::optional<std::optional<QImage>> second;
    auto again = captureInto(capture, second);
    QVERIFY(second.has_value() && !second->has_value());
    capture.cancel();
    QVERIFY(waitUntil([&] { return result.has_value(); }));
    QVERIFY(!result->has_value());
    // The portal's answer still comes, and its file goes; no overlay shows for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_portalFiles.size(), filesBefore + 1, waitTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(portalFilesGone(), waitTimeoutMs);
    QCOMPARE(grabbed.size(), 0);
    QVERIFY(visibleOverlays().isEmpty());
}

void TestPortalCapture::refusalIsSaid()
{
    if (desktopName() != QLatin1String("gnome-wayland"))
        QSKIP("only GNOME's portal asks the permission store here");
    QVERIFY(storeScreenshotPermission(QStringLiteral("no")));
    const auto regrant = qScopeGuard([] { storeScreenshotPermission(QStringLiteral("yes")); });
    // Known before any attempt: the trigger shows the card that says so.
    QVERIFY(!m_grabber->isPermitted());
    ScreenRegionCapture capture(*m_grabber);
    QVERIFY(!capture.isPermitted());
    const ScreenGrab grab = QCoro::waitFor(m_grabber->grabScreens());
    QCOMPARE(grab.failure, ScreenGrab::Failure::Denied);
    QVERIFY2(grab.detail.contains(QStringLiteral("permission store")), qPrintable(grab.detail));
    QVERIFY(grab.shots.isEmpty());
}

int main(int argc, char **argv)
{
    // Tavrin's windows are Xwayland's where there is one, as here.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestPortalCapture test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_portalcapture.moc"
