#pragma once

#include "platform/platform.h"
#include "run/controller.h"
#include "run/screentext.h"
#include "updates/updateconfig.h"

#include <QStringList>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class SecretStore;
class SettingsStore;
class TextBridge;
namespace Updates {
class Updater;
}
namespace UsageStats {
class Pinger;
}

/**
 * What one process is made of, built in one place: the settings, the secrets store, the
 * network, the updater with its configuration, the usage ping, the platform with the
 * diagnostic log's view of it, and the run controller wired over them. The tray application, the command line, the
 * runner and the benchmarks each make one, on the main thread after the Qt application
 * object, and let it go before that object.
 *
 * Everything but the settings and the secrets is built on first use: a command that needs no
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
        std::optional<Updates::Config> updateConfig;  ///< empty: the build settings
    };

    Composition();
    explicit Composition(Parts parts);
    ~Composition();
    Composition(const Composition &) = delete;
    Composition &operator=(const Composition &) = delete;

    SettingsStore &settings() const;
    SecretStore &secrets() const;
    QNetworkAccessManager &network() const;
    /// Where updates come from (the updater's, once there is one).
    Updates::Config updateConfig() const;
    Updates::Updater &updater();
    UsageStats::Pinger &pinger();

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
    // Tasks of these still waiting on the network at exit end when it is let go of: they
    // go after it, and after the run.
    std::unique_ptr<Updates::Updater> m_updater;
    std::unique_ptr<UsageStats::Pinger> m_pinger;
    std::unique_ptr<RegionCapture> m_capture;
    std::unique_ptr<TextRecognizer> m_recognizer;
    std::unique_ptr<TextBridge> m_bridge;
    std::unique_ptr<Controller> m_controller;
};
