#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <optional>

class QScreen;

namespace platform {

/// One screen's picture, as it was when the grab was made.
struct ScreenShot {
    QPointer<QScreen> screen;
    /// The screen's pixels; the device pixel ratio is pixels per logical point of `screen`.
    QImage image;
};

/// The result of grabbing every screen: the pictures, or why there are none.
struct ScreenGrab {
    enum class Failure {
        None,
        Denied,      ///< the desktop refused (its permission says no)
        Cancelled,   ///< the user closed the desktop's own dialog
        Unavailable, ///< nothing in this session can take screenshots
        TimedOut,    ///< no answer in time
        Failed,      ///< an answer without a usable picture
    };
    QList<ScreenShot> shots;
    Failure failure = Failure::None;
    QString detail; ///< for the log: what failed, in words
    bool ok() const { return failure == Failure::None && !shots.isEmpty(); }
};

/// Pictures of the screens, taken before anything of ours is drawn over them.
class ScreenGrabber
{
public:
    ScreenGrabber() = default;
    virtual ~ScreenGrabber() = default;
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    /// Whether this session has a way to take screenshots at all.
    virtual bool isAvailable() const = 0;
    /// False only when the desktop is known to refuse (always true where nothing is asked).
    virtual bool isPermitted() const = 0;
    /// Asks the system for the permission; a no-op where it is always granted.
    virtual void requestPermission() = 0;
    /// Opens the desktop's way to grant the permission; false when there is none.
    virtual bool openPermissionSettings() = 0;
    /// Every screen of QGuiApplication that the picture covers, in its order.
    virtual QCoro::Task<ScreenGrab> grabScreens() = 0;
};

/// No screenshots in this session.
class NullScreenGrabber final : public ScreenGrabber
{
public:
    bool isAvailable() const override { return false; }
    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    QCoro::Task<ScreenGrab> grabScreens() override;
};

/// Where one screen lies in a picture of the whole desktop.
struct ScreenArea {
    QRect nativeGeometry; ///< in the display's pixels (X11's root, the compositor's layout)
    qreal devicePixelRatio = 1.0; ///< the toolkit's pixels per logical point on it
};

/// Cuts a picture of the whole desktop (the bounding box of `areas`, at one uniform scale)
/// into one image per area, in order, each with its device pixel ratio set to the picture's
/// pixels per logical point. Absent, with `error` said, when the picture cannot be that
/// desktop (empty, or of another shape).
std::optional<QList<QImage>> cutIntoScreens(const QImage &desktop, const QList<ScreenArea> &areas, QString *error = nullptr);

/// QGuiApplication's screens as areas of the desktop, in its order.
QList<ScreenArea> qtScreenAreas();

} // namespace platform
