/*
 * Builds the application's long-lived objects on first request, owns them and takes them down in a
 * fixed order. Parts handed to the constructor replace the defaults, which lets a caller supply
 * its own platform, capture, recognizer, secret store or update config. Accessors create what they
 * need and return references that last until the destructor, and buildRun wires the objects of a
 * run to the platform's services. Some state is process-wide (Keychain, WindowManagement,
 * CaretLog, Network, Clock), so the destructor also undoes what was installed there.
 */
#include "composition.h"

#include "core/caretlog.h"
#include "core/clock.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "platform/windowmanagement.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "settings/keychain.h"
#include "settings/secretstore.h"
#include "stats/usagestats.h"
#include "text/frontmostname.h"
#include "text/textbridge.h"
#include "updates/updates.h"

#include <QObject>

Composition::Composition() : Composition(Parts{})
{
}

Composition::Composition(Parts parts) : m_parts(std::move(parts))
{
    // Installed at once rather than on first use, since Keychain is reached statically and may be
    // asked before any accessor here is called. The flag limits the reset in the destructor to a
    // store that was given.
    if (m_parts.secrets) {
        Keychain::setStore(m_parts.secrets);
        m_secretsGiven = true;
    }
}

Composition::~Composition()
{
    // The run first: its card, its requests and its sleeps use everything below.
    m_controller.reset();
    m_bridge.reset();
    // The shared pointer is a plain one into m_platform, so it is cleared before the platform
    // goes.
    if (m_platform)
        platform::WindowManagement::setShared(nullptr);
    Clock::endSleeps();
    Network::releaseShared();
    m_pinger.reset();
    m_updater.reset();
    m_recognizer.reset();
    m_capture.reset();
    if (m_platform) {
        // While the log can still name the frontmost application.
        handOverClipboard();
        // The callback was made from the platform's workspace, so it must be gone before the reset
        // below.
        CaretLog::setFrontmostApplication({});
        m_platform.reset();
    }
    if (m_secretsGiven)
        Keychain::setStore({});
}

SettingsStore &Composition::settings() const
{
    return SettingsStore::standard();
}

SecretStore &Composition::secrets() const
{
    return *Keychain::store();
}

QNetworkAccessManager &Composition::network() const
{
    return Network::shared();
}

Updates::Config Composition::updateConfig() const
{
    // Once an updater exists its own config is the answer, so both accessors agree.
    if (m_updater)
        return m_updater->config();
    return m_parts.updateConfig.value_or(Updates::Config::fromBuild());
}

Updates::Updater &Composition::updater()
{
    if (!m_updater)
        m_updater = std::make_unique<Updates::Updater>(m_parts.updateConfig.value_or(Updates::Config::fromBuild()));
    return *m_updater;
}

UsageStats::Pinger &Composition::pinger()
{
    if (!m_pinger)
        m_pinger = std::make_unique<UsageStats::Pinger>();
    return *m_pinger;
}

platform::Platform &Composition::platform()
{
    // Created on the first call, so settings and environment changes made before it, as
    // selectionCommand does, are already in place. A given platform is moved out of m_parts, which
    // is used just this once.
    if (!m_platform) {
        m_platform = m_parts.platform ? std::move(m_parts.platform) : platform::createPlatform();
        platform::WindowManagement::setShared(m_platform->windowManagement.get());
        CaretLog::setFrontmostApplication(frontmostApplicationName(*m_platform->workspace));
    }
    return *m_platform;
}

void Composition::buildRun()
{
    // The controller is made last, so its presence means everything below is in place.
    if (m_controller)
        return;
    platform::Platform &services = platform();
    // ScreenRegionCapture takes a reference, so a platform without a grabber gets a null object
    // instead of a null pointer.
    if (!services.screenGrabber)
        services.screenGrabber = std::make_unique<platform::NullScreenGrabber>();
    // Either part may be given alone; the other stays null here and gets its default below.
    if (m_parts.capture || m_parts.recognizer) {
        m_capture = std::move(m_parts.capture);
        m_recognizer = std::move(m_parts.recognizer);
    }
    // Only the default pair is joined by the warm-up signal, as the connection needs both concrete
    // classes. With just a recognizer given, the default capture is made without it.
    if (!m_capture && !m_recognizer) {
        auto capture = std::make_unique<ScreenRegionCapture>(*services.screenGrabber);
        auto recognizer = std::make_unique<RecognizerClient>();
        // The recogniser process starts with the first screenshot and ends when idle; its
        // models load while the user drags.
        QObject::connect(capture.get(), &ScreenRegionCapture::overlaysShown, recognizer.get(), &RecognizerClient::warmUp);
        m_capture = std::move(capture);
        m_recognizer = std::move(recognizer);
    } else if (!m_capture) {
        m_capture = std::make_unique<ScreenRegionCapture>(*services.screenGrabber);
    } else if (!m_recognizer) {
        m_recognizer = std::make_unique<RecognizerClient>();
    }
    // An earlier bridge() call may have made it already; the controller then shares that one.
    if (!m_bridge)
        m_bridge = std::make_unique<TextBridge>(services);
    m_controller = std::make_unique<Controller>(
        services, *m_bridge, *m_capture, *m_recognizer,
        Controller::CardServices{services.mouseDown.get(), services.compositing.get(), services.windowManagement.get()});
}

Controller &Composition::controller()
{
    buildRun();
    return *m_controller;
}

// Needs the platform but not the run, so reading a selection builds no controller, capture or
// recognizer.
TextBridge &Composition::bridge()
{
    if (!m_bridge)
        m_bridge = std::make_unique<TextBridge>(platform());
    return *m_bridge;
}

RegionCapture &Composition::capture()
{
    buildRun();
    return *m_capture;
}

TextRecognizer &Composition::recognizer()
{
    buildRun();
    return *m_recognizer;
}

QStringList Composition::unavailable()
{
    const platform::Platform &p = platform();
    QStringList missing;
    if (!p.accessibility->hasService())
        missing << QStringLiteral("reading selections through accessibility");
    if (!p.keys->canPostKeys())
        missing << QStringLiteral("synthetic keys (no reading with Copy, no Replace)");
    if (!p.mouseDown->isAvailable())
        missing << QStringLiteral("watching the mouse (a card for reading stays until Escape)");
    // Either event source is enough, but the session is required: with accessibility events and a
    // session, missing global events are not reported.
    if ((!p.globalEvents->isAvailable() && !p.accessibilityEvents->isAvailable()) || !p.session->isAvailable())
        missing << QStringLiteral("watching other applications' input or selections (no caret toolbar)");
    if (!p.windowManagement->isAvailable())
        missing << QStringLiteral("placing windows on workspaces");
    if (!p.compositing->isAvailable())
        missing << QStringLiteral("telling whether windows are composited");
    if (!p.keyboardLayout->isAvailable())
        missing << QStringLiteral("reading the keyboard layout");
    if (!p.panelLook->isAvailable())
        missing << QStringLiteral("the panel's look (the icon follows the palette)");
    return missing;
}

// Does nothing when no platform was ever created, rather than creating one at exit. It can run
// more than once, since selectionCommand calls it before the destructor does.
void Composition::handOverClipboard()
{
    if (m_platform)
        m_platform->pasteboard->handOverBeforeExit();
}
