#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <variant>

/// Capture of a screen region and on-device text recognition, as the run controller
/// sees them. The controller owns neither: the shell hands it one of each, tests fakes.
namespace ScreenText {

/// One recognised line: its text and its box in a unit square with the origin at the
/// bottom left (y grows upward).
struct Line {
    QString text;
    QRectF box;
};

/// Recognition failed (the recogniser crashed, hung, could not start or read the image).
struct RecognitionError {
    QString detail; ///< for the diagnostic log, never shown as is
};

using Recognition = std::variant<QString, RecognitionError>;

/// True when more than half of the letters (Unicode L and M) are Han characters.
bool isMostlyChinese(const QString &text);

/// The lines in reading order (higher line first, then left to right), joined by "\n".
QString joinInReadingOrder(QList<Line> lines);

} // namespace ScreenText

/// Lets the user drag a rectangle over the screen.
class RegionCapture
{
public:
    RegionCapture() = default;
    virtual ~RegionCapture() = default;
    RegionCapture(const RegionCapture &) = delete;
    RegionCapture &operator=(const RegionCapture &) = delete;

    /// Whether capturing the screen is allowed (always on X11).
    virtual bool isPermitted() const = 0;
    /// Asks the system for the permission; a no-op where it is always granted.
    virtual void requestPermission() = 0;
    /// Opens the system's screen-recording privacy page; false when there is none.
    virtual bool openPermissionSettings() = 0;
    /// The dragged region's pixels at native resolution; absent when cancelled or failed.
    virtual QCoro::Task<std::optional<QImage>> captureRegion() = 0;
};

/// Reads the text of an image.
class TextRecognizer
{
public:
    TextRecognizer() = default;
    virtual ~TextRecognizer() = default;
    TextRecognizer(const TextRecognizer &) = delete;
    TextRecognizer &operator=(const TextRecognizer &) = delete;

    /// The image's text in reading order (possibly empty), or an error.
    virtual QCoro::Task<ScreenText::Recognition> recognize(QImage image) = 0;
};
