#include "application.h"

#include "appdelegate.h"
#include "settingsshell.h"
#include "singleinstance.h"

#include "core/clock.h"
#include "core/network.h"
#include "platform/exitsignals.h"
#include "platform/platform.h"
#include "platform/x11/x11globaleventmonitor.h"
#include "platform/x11/x11sessionwatch.h"
#include "platform/x11/x11compositing.h"
#include "platform/x11/x11mousedownmonitor.h"
#include "platform/x11/x11platform.h"
#include "platform/x11/x11windowmanagement.h"
#include "look/look.h"
#include "card/reviewpanelcontroller.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "stats/usagestats.h"
#include "core/caretlog.h"
#include "toolbar/carettoolbar.h"
#include "updates/updates.h"
#include "updates/updateschedule.h"

#include <buildconfig.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Application {

namespace {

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
    // No display name: Qt would append it to every window title that does not end with
    // it ("Tavrin Settings — Tavrin"); each window names the product itself.
    QGuiApplication::setDesktopFileName(QLatin1String(BuildConfig::appId));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(Look::applicationIcon());

    // Watched from the start: the notifier only fires inside the event loop, by which
    // time the delegate is there.
    AppDelegate *running = nullptr;
    platform::ExitSignals signals([&running](int) {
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

    // The icon goes up before the desktop connections are made, which at login wait on a
    // busy X server and session bus; the delegate adopts it.
    std::unique_ptr<QSystemTrayIcon> statusItem = AppDelegate::createStatusItem();

    std::unique_ptr<platform::Platform> platform = platform::createPlatform({platform::x11::backend()});
    std::unique_ptr<platform::X11MouseDownMonitor> mouseDown;
    std::unique_ptr<platform::X11Compositing> compositing;
    std::unique_ptr<platform::X11WindowManagement> windowManagement;
    if (platform->backendName == QLatin1String("x11")) {
        mouseDown = platform::X11MouseDownMonitor::create();
        compositing = platform::X11Compositing::create();
        windowManagement = platform::X11WindowManagement::create();
    }
    platform::WindowManagement::setShared(windowManagement.get());
    ScreenRegionCapture capture;
    // The recogniser process starts with the first screenshot and ends when idle; its
    // models load while the user drags.
    RecognizerClient recognizer;
    QObject::connect(&capture, &ScreenRegionCapture::overlaysShown, &recognizer, &RecognizerClient::warmUp);

    // Outlive the block below: tasks still waiting on the network at exit end after it,
    // when the network is let go of.
    Updates::Updater updater;
    UsageStats::Pinger pinger;

    int code = 0;
    {
        AppDelegate delegate(*platform, capture, recognizer, updater,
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

        delegate.adoptStatusItem(std::move(statusItem));
        delegate.launchUntilIconShown();

        // The rest of the launch runs from the event loop, whose first turn sends the
        // icon's request to the tray; the steps keep their order.
        UpdateSchedule updates(updater);
        std::unique_ptr<platform::x11::X11SessionWatch> session;
        std::unique_ptr<platform::X11GlobalEventMonitor> events;
        std::unique_ptr<CaretToolbar> toolbar;
        QTimer::singleShot(0, &delegate, [&] {
            delegate.finishLaunching();

            // Update checks 20 s after launch and every 3 hours; the usage ping rides on the beat.
            updates.setBeatHook([&pinger] { pinger.pingIfDue(); });
            updates.start();

            // The caret toolbar: a bar beside every fresh selection in another application.
            if (platform->backendName == QLatin1String("x11")) {
                session = std::make_unique<platform::x11::X11SessionWatch>(*platform->workspace, *platform->accessibility);
                events = platform::X11GlobalEventMonitor::create();
                toolbar = std::make_unique<CaretToolbar>(*platform->accessibility, *platform->screens, *session, events.get(),
                                                         compositing.get(), &delegate.bridge());
                Controller &controller = delegate.controller();
                toolbar->setRun([&controller](const RewriteMode &mode) { controller.run(mode); });
                // An open card that closes on outside clicks owns the moment: no bar over it.
                toolbar->isSuspended = [&controller] { return controller.panel().isVisible() && !controller.panel().staysOpen(); };
                toolbar->start();
            }
            settings.firstRunCheck();
        });

        // A session manager ending the session: the clipboard we hold goes to the session
        // before it ends us.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [&platform](QSessionManager &) { platform->pasteboard->handOverBeforeExit(); });

        code = app.exec();
        running = nullptr;

        // The loop serves nothing else now; a new launch may take over the name while this
        // one hands the clipboard to the session.
        instance.release();
        CaretLog::note(QStringLiteral("quitting"));
        platform->pasteboard->handOverBeforeExit();
    }
    platform::WindowManagement::setShared(nullptr);
    Clock::endSleeps();
    Network::releaseShared();
    return code;
}

} // namespace Application
