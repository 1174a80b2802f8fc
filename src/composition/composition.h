#pragma once

#include "platform/platform.h"
#include "run/controller.h"
#include "run/screentext.h"

#include <QStringList>

#include <memory>

class QNetworkAccessManager;
class SecretStore;
class SettingsStore;
class TextBridge;
namespace Updates {
struct Config;
}

/**
 * What one process is made of, built in one place: the settings, the secrets store, the
 * network, the update configuration, the platform with the diagnostic log's view of it,
 * and the run controller wired over them. The tray application, the command line, the
 * runner and the benchmarks each make one, on the main thread after the Qt application
 * object, and let it go before that object.
 *
 * The platform and the run controller are built on first use: a command that needs no
 * desktop never connects to one, and the tray application puts its icon up first. The
 * destructor takes everything down in the reverse order of building; the clipboard this
 * process holds is handed to the session while every service still lives.
 */
class Composition final
{
public:
    /// What a tool or a test brings instead of the real thing; each empty member is built.
    struct Parts {
        std::unique_ptr<platform::Platform> platform; ///< empty: the session's own
        std::shared_ptr<SecretStore> secrets;         ///< empty: the system keyring
        std::unique_ptr<RegionCapture> capture;       ///< empty: the screen's own
        std::unique_ptr<TextRecognizer> recognizer;   ///< empty: the on-device recogniser process
    };

    Composition();
    explicit Composition(Parts parts);
    ~Composition();
    Composition(const Composition &) = delete;
    Composition &operator=(const Composition &) = delete;

    SettingsStore &settings() const;
    SecretStore &secrets() const;
    QNetworkAccessManager &network() const;
    Updates::Config updateConfig() const;

    /// The platform of this session: built on first use, and from then on what the
    /// application's ordinary windows and the diagnostic log ask.
    platform::Platform &platform();
    /// The run controller over the platform, its text bridge, screen capture and
    /// recogniser: built on first use.
    Controller &controller();
    TextBridge &bridge();
    RegionCapture &capture();
    TextRecognizer &recognizer();

    /// What the platform of this session cannot do, one phrase each (empty when it does all).
    QStringList unavailable();

    /// Hands the clipboard this process serves to the session (before exit; when the
    /// session manager ends the session). Nothing when no platform was built.
    void handOverClipboard();

private:
    void buildRun();

    Parts m_parts;
    bool m_secretsGiven = false;
    std::unique_ptr<platform::Platform> m_platform;
    std::unique_ptr<RegionCapture> m_capture;
    std::unique_ptr<TextRecognizer> m_recognizer;
    std::unique_ptr<TextBridge> m_bridge;
    std::unique_ptr<Controller> m_controller;
};
