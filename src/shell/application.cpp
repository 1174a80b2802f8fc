#include "application.h"

#include "appdelegate.h"
#include "settingsshell.h"
#include "singleinstance.h"

#include "composition/composition.h"
#include "platform/backends.h"
#include "platform/exitsignals.h"
#include "platform/platform.h"
#include "look/look.h"
#include "card/reviewpanelcontroller.h"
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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QTextStream(stderr) << "tavrin: no desktop session here (DISPLAY is not set); the tray application needs one.\n"
                               "See tavrin --help for the commands that work without.\n";
        return 1;
    }
    platform::QtPlatformChoice qpa;
    QApplication app(argc, argv);
    qpa.forget();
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

    Composition root;
    // The icon goes up before the desktop connections are made, which at login wait on a
    // busy X server and session bus; the delegate adopts it.
    std::unique_ptr<QSystemTrayIcon> statusItem = AppDelegate::createStatusItem();

    platform::Platform &platform = root.platform();
    if (const QStringList missing = root.unavailable(); !missing.isEmpty())
        CaretLog::note(QStringLiteral("platform %1: not available in this session: %2")
                           .arg(platform.backendName, missing.join(QLatin1String("; "))));
    Updates::Updater &updater = root.updater();
    UsageStats::Pinger &pinger = root.pinger();
    int code = 0;
    {
        AppDelegate delegate(platform, root.bridge(), root.controller(), updater);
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
        SettingsShell settings(delegate, platform, [&instance] { instance.release(); });

        delegate.adoptStatusItem(std::move(statusItem));
        delegate.launchUntilIconShown();

        // The rest of the launch runs from the event loop, whose first turn sends the
        // icon's request to the tray; the steps keep their order.
        UpdateSchedule updates(updater);
        std::unique_ptr<CaretToolbar> toolbar;
        QTimer::singleShot(0, &delegate, [&] {
            delegate.finishLaunching();

            // Update checks 20 s after launch and every 3 hours; the usage ping rides on the beat.
            updates.setBeatHook([&pinger] { pinger.pingIfDue(); });
            updates.start();

            // The caret toolbar: a bar beside every fresh selection in another application,
            // where the session reports them (the launch has said so otherwise).
            if (CaretToolbar::canFollowSelections(platform.globalEvents.get(), platform.accessibilityEvents.get())
                && platform.session->isAvailable()) {
                toolbar = std::make_unique<CaretToolbar>(*platform.accessibility, *platform.screens, *platform.session,
                                                         platform.globalEvents.get(), platform.compositing.get(),
                                                         &delegate.bridge());
                toolbar->setAccessibilityEvents(platform.accessibilityEvents.get());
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
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&root](QSessionManager &) { root.handOverClipboard(); });

        code = app.exec();
        running = nullptr;

        // The loop serves nothing else now; a new launch may take over the name while this
        // one hands the clipboard to the session.
        instance.release();
        CaretLog::note(QStringLiteral("quitting"));
        root.handOverClipboard();
    }
    return code;
}

} // namespace Application
