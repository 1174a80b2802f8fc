/*
 * Grabs the screens, covers each one that gave a picture with an overlay, and suspends the caller
 * until the user has chosen or the capture is cancelled. captureRegion() waits on a session's
 * signal; an overlay's answer, cancel() and the destructor all go through finish(), which stores
 * the result and closes the overlays. A set m_session marks the capture in progress and keeps a
 * second one out.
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
    // The outer optional tells whether an answer came, the inner one whether it holds an image.
    std::optional<std::optional<QImage>> result;
Q_SIGNALS:
    void done();
};

ScreenRegionCapture::ScreenRegionCapture(QObject *parent)
    : QObject(parent)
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
    const QList<QScreen *> screens = QGuiApplication::screens();
    // All grabs first, so that no overlay is in another screen's picture.
    QList<QPixmap> shots;
    for (QScreen *screen : screens)
        shots.append(screen->grabWindow(0));
    auto session = std::make_shared<Session>();
    m_session = session;
    m_painted = 0;
    QScreen *pointerScreen = QGuiApplication::screenAt(QCursor::pos());
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (shots.at(i).isNull())
            continue;
        auto *overlay = new CaptureOverlay(screens.at(i), shots.at(i));
        m_overlays.append(overlay);
        connect(overlay, &CaptureOverlay::finished, this, &ScreenRegionCapture::finish);
        // With no screen under the pointer, the first screen's overlay takes the keyboard.
        const bool keyboard = screens.at(i) == pointerScreen || (!pointerScreen && i == 0);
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
    // Shown only once all are in m_overlays, so that the painted count is compared with the full
    // number.
    for (const auto &overlay : std::as_const(m_overlays))
        overlay->show();
    // The local pointer keeps the session alive, and nothing after this touches the capture
    // object, which may be gone by then.
    co_await qCoro(session.get(), &Session::done);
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
    // Taken away first, so that a further call to finish() returns at once.
    const std::shared_ptr<Session> session = std::move(m_session);
    m_session.reset();
    for (const auto &overlay : std::as_const(m_overlays)) {
        if (overlay) {
            overlay->releaseKeyboard();
            overlay->hide();
            // Not deleted directly: the call may come from this overlay's own signal.
            overlay->deleteLater();
        }
    }
    m_overlays.clear();
    session->result = std::move(image);
    // Queued, so the waiting coroutine resumes from the event loop and not inside an overlay's
    // signal or the destructor.
    QMetaObject::invokeMethod(session.get(), &Session::done, Qt::QueuedConnection);
}

#include "screenregioncapture.moc"
