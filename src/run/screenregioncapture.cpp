/*
 * Runs one region capture as a coroutine: the grabber's pictures first, then an overlay for each
 * usable one, then a wait until an overlay reports back or the capture is cancelled. The capture
 * in progress is identified by m_session, set before the first suspension and cleared when the
 * capture ends. Overlays, cancel() and the destructor all end it through finish(), which stores
 * the result in the session and wakes the coroutine through done().
 */
#include "screenregioncapture.h"

#include "captureoverlay.h"

#include <QCoroSignal>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

struct ScreenRegionCapture::Session : public QObject {
    Q_OBJECT
public:
    // The outer level is empty until finish() has run; the inner one is empty when the capture
    // ended without an image.
    std::optional<std::optional<QImage>> result;
Q_SIGNALS:
    void done();
};

ScreenRegionCapture::ScreenRegionCapture(platform::ScreenGrabber &grabber, QObject *parent)
    : QObject(parent)
    , m_grabber(grabber)
{
}

ScreenRegionCapture::~ScreenRegionCapture()
{
    finish(std::nullopt);
}

QCoro::Task<std::optional<QImage>> ScreenRegionCapture::captureRegion()
{
    if (m_session)
        co_return std::nullopt;
    // The capture is on from the trigger: a second one while the grabber works starts nothing.
    auto session = std::make_shared<Session>();
    m_session = session;
    m_painted = 0;
    const QPointer<ScreenRegionCapture> self(this);
    const platform::ScreenGrab grab = co_await m_grabber.grabScreens();
    // Comparing sessions also catches a cancel followed by a new capture during the wait:
    // m_session is set again then, but to another object.
    if (!self || m_session != session)
        co_return std::nullopt; // cancelled, or gone, while the grabber worked
    Q_EMIT grabbed(grab);
    if (!grab.ok()) {
        qWarning("screen capture failed: %s", qPrintable(grab.detail));
        m_session.reset();
        co_return std::nullopt;
    }
    QScreen *pointerScreen = QGuiApplication::screenAt(QCursor::pos());
    for (qsizetype i = 0; i < grab.shots.size(); ++i) {
        QScreen *screen = grab.shots.at(i).screen;
        const QImage &shot = grab.shots.at(i).image;
        if (!screen || shot.isNull())
            continue; // unplugged since, or not in the picture
        auto *overlay = new CaptureOverlay(screen, QPixmap::fromImage(shot));
        m_overlays.append(overlay);
        connect(overlay, &CaptureOverlay::finished, this, &ScreenRegionCapture::finish);
        const bool keyboard = screen == pointerScreen || (!pointerScreen && m_overlays.size() == 1);
        connect(overlay, &CaptureOverlay::painted, this, [this, overlay, keyboard] {
            if (!m_overlays.contains(overlay))
                return; // from a capture that has ended
            if (keyboard) {
                // A grab, not the focus: the focused window keeps it. Only a mapped window
                // can take the keyboard; the first paint comes after.
                overlay->grabKeyboard();
            }
            if (++m_painted == m_overlays.size())
                Q_EMIT overlaysShown();
        });
    }
    if (m_overlays.isEmpty()) {
        m_session.reset();
        co_return std::nullopt;
    }
    for (const auto &overlay : std::as_const(m_overlays))
        overlay->show();
    co_await qCoro(session.get(), &Session::done);
    // The object may be gone by now, so only the local session is read.
    co_return session->result.value_or(std::nullopt);
}

void ScreenRegionCapture::cancel()
{
    finish(std::nullopt);
}

void ScreenRegionCapture::finish(std::optional<QImage> image)
{
    if (!m_session)
        return;
    // Taken out first, so that a signal raised while the overlays are being hidden finds no
    // session and returns above.
    const std::shared_ptr<Session> session = std::move(m_session);
    m_session.reset();
    for (const auto &overlay : std::as_const(m_overlays)) {
        if (overlay) {
            overlay->releaseKeyboard();
            overlay->hide();
            overlay->deleteLater();
        }
    }
    m_overlays.clear();
    session->result = std::move(image);
    // Queued, so that the coroutine resumes from the event loop and not inside an overlay's signal
    // or the destructor. Its own shared pointer keeps the session alive until then.
    QMetaObject::invokeMethod(session.get(), &Session::done, Qt::QueuedConnection);
}

#include "screenregioncapture.moc"
