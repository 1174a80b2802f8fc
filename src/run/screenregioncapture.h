#pragma once

#include "platform/screengrabber.h"
#include "screentext.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class CaptureOverlay;

/**
 * Region capture inside the application: the platform's grabber takes every screen first,
 * then one overlay per screen shows its frozen picture full screen, and the user drags a
 * rectangle on one of them. Whether capture is permitted is the grabber's to say.
 */
class ScreenRegionCapture final : public QObject, public RegionCapture
{
    Q_OBJECT
public:
    /// `grabber` outlives this.
    explicit ScreenRegionCapture(platform::ScreenGrabber &grabber, QObject *parent = nullptr);
    ~ScreenRegionCapture() override;

    bool isPermitted() const override { return m_grabber.isPermitted(); }
    void requestPermission() override { m_grabber.requestPermission(); }
    bool openPermissionSettings() override { return m_grabber.openPermissionSettings(); }
    /// Absent at once while another capture is on screen.
    QCoro::Task<std::optional<QImage>> captureRegion() override;

    bool isActive() const { return !m_overlays.isEmpty(); }
    /// Ends a capture on screen as if the user had cancelled it.
    void cancel();

Q_SIGNALS:
    /// The grabber has answered, before any overlay is made (benchmarks and tests).
    void grabbed(const platform::ScreenGrab &grab);
    /// Every screen's overlay has painted itself (benchmarks and tests).
    void overlaysShown();

private:
    struct Session;
    void finish(std::optional<QImage> image);

    platform::ScreenGrabber &m_grabber;
    QList<QPointer<CaptureOverlay>> m_overlays;
    std::shared_ptr<Session> m_session;
    int m_painted = 0;
};
