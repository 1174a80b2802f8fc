#pragma once

#include "core/languages.h"

#include <QObject>

#include <functional>
#include <memory>

class ReviewPanelController;
class RegionCapture;
class TextBridge;
class TextRecognizer;
namespace platform {
struct Platform;
}

/**
 * Drives one translation from its trigger (shortcut, tray menu, caret toolbar) to the
 * result card, and the screenshot variant. One instance for the process, main thread.
 * A newer run supersedes older ones: their late answers are dropped.
 */
class Controller final : public QObject
{
    Q_OBJECT
public:
    Controller(platform::Platform &platform, TextBridge &bridge, RegionCapture &capture,
               TextRecognizer &recognizer, QObject *parent = nullptr);
    ~Controller() override;

    /// Starts a run on the current selection of the frontmost application.
    void run(const RewriteMode &mode);
    /// Starts a screenshot run; ignored while a capture is on screen.
    void runScreenshot();

    /// Shows the settings window; set at launch.
    void setOpenSettings(std::function<void()> openSettings);
    /// Told true when a request starts and false when the current one ends.
    void setOnBusyChange(std::function<void(bool)> onBusyChange);

    ReviewPanelController &panel();
    bool isCapturing() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
