#include "application.h"

#include "appdelegate.h"
#include "settingsshell.h"
#include "singleinstance.h"

#include "core/network.h"
#include "platform/platform.h"
#include "platform/x11/x11compositing.h"
#include "platform/x11/x11mousedownmonitor.h"
#include "platform/x11/x11platform.h"
#include "platform/x11/x11windowmanagement.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "text/caretlog.h"

#include <buildconfig.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Application {

namespace {

// SIGTERM, SIGINT and SIGHUP become a quit on the main thread: the handler only writes
// a byte to a socket the event loop watches.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

class SignalWatcher final : public QObject
{
public:
    explicit SignalWatcher(std::function<void()> onQuit)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
            return;
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [onQuit] {
            char buffer[16];
            while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            onQuit();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QTextStream(stderr) << "tavrin: no desktop session here (DISPLAY is not set); the tray application needs one.\n"
                               "See tavrin --help for the commands that work without.\n";
        return 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin"));
    QCoreApplication::setApplicationVersion(QLatin1String(BuildConfig::version));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));
    QGuiApplication::setDesktopFileName(QLatin1String(BuildConfig::appId));
    QApplication::setQuitOnLastWindowClosed(false);

    // Watched from the start: the notifier only fires inside the event loop, by which
    // time the delegate is there.
    AppDelegate *running = nullptr;
    SignalWatcher signals([&running] {
        if (running)
            running->quit();
    });

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::another:
        if (const auto error = SingleInstance::send(SingleInstance::reopen)) {
            QTextStream(stderr) << "tavrin: " << *error << '\n';
            return 1;
        }
        return 0;
    case SingleInstance::Claim::noBus:
        QTextStream(stderr) << "tavrin: no session bus; running without the single-instance check and `tavrin app`\n";
        break;
    case SingleInstance::Claim::owner:
        break;
    }

    std::unique_ptr<platform::Platform> platform = platform::createPlatform({platform::x11::backend()});
    std::unique_ptr<platform::X11MouseDownMonitor> mouseDown;
    std::unique_ptr<platform::X11Compositing> compositing;
    std::unique_ptr<platform::X11WindowManagement> windowManagement;
    if (platform->backendName == QLatin1String("x11")) {
        mouseDown = platform::X11MouseDownMonitor::create();
        compositing = platform::X11Compositing::create();
        windowManagement = platform::X11WindowManagement::create();
    }
    ScreenRegionCapture capture;
    // The recogniser process starts with the first screenshot and ends when idle.
    RecognizerClient recognizer;

    int code = 0;
    {
        AppDelegate delegate(*platform, capture, recognizer,
                             Controller::CardServices{mouseDown.get(), compositing.get(), windowManagement.get()});
        QObject::connect(&delegate, &AppDelegate::quitRequested, &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        QObject::connect(&instance, &SingleInstance::commandReceived, &delegate, [&delegate](const QString &command) {
            if (command == SingleInstance::translate)
                delegate.translateFrontmost();
            else if (command == SingleInstance::screenshot)
                delegate.controller().runScreenshot();
            else if (command == SingleInstance::settings || command == SingleInstance::reopen)
                delegate.reopen();
            else if (command == SingleInstance::quit)
                delegate.quit();
        });
        running = &delegate;
        SettingsShell settings(delegate, *platform, [&instance] { instance.release(); });

        delegate.applicationDidFinishLaunching();
        settings.firstRunCheck();
        code = app.exec();
        running = nullptr;

        // The loop serves nothing else now; a new launch may take over the name while this
        // one hands the clipboard to the session.
        instance.release();
        CaretLog::note(QStringLiteral("quitting"));
        platform->pasteboard->handOverBeforeExit();
    }
    Network::releaseShared();
    return code;
}

} // namespace Application
