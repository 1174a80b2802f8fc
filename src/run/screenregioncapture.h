#pragma once

#include "screentext.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class CaptureOverlay;

/**
 * Region capture inside the application: every screen is grabbed first, then one
 * overlay per screen shows its frozen picture, and the user drags a rectangle on one of
 * them. Nothing goes through a file. Screen capture needs no permission here.
 */
class ScreenRegionCapture final : public QObject, public RegionCapture
{
    Q_OBJECT
public:
    explicit ScreenRegionCapture(QObject *parent = nullptr);
    ~ScreenRegionCapture() override;

    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    /// Absent at once while another capture is on screen.
    QCoro::Task<std::optional<QImage>> captureRegion() override;

    bool isActive() const { return !m_overlays.isEmpty(); }
    /// Ends a capture on screen as if the user had cancelled it.
    void cancel();

Q_SIGNALS:
    /// Every screen's overlay has painted itself (benchmarks and tests).
    void overlaysShown();

private:
    struct Session;
    void finish(std::optional<QImage> image);

    QList<QPointer<CaptureOverlay>> m_overlays;
    std::shared_ptr<Session> m_session;
    int m_painted = 0;
};
