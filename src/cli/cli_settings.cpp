#include "cli.h"

#include "shell/settingsshell.h"
#include "shell/singleinstance.h"

#include "composition/composition.h"
#include "platform/platform.h"
#include "settings/preferences.h"
#include "settings/window/settingswindow.h"
#include "updates/updates.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace Cli {

int settingsCommand(Composition &root, const QStringList &args)
{
    const Command &command = *find(QStringLiteral("settings"));
    std::optional<SettingsPage> page;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--page") && i + 1 < args.size()) {
            page = SettingsPages::fromName(args.at(++i));
            if (!page)
                return usage(command);
        } else {
            return usage(command);
        }
    }
    // The running tray application shows its own window: one window, one set of hot keys.
    if (QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        !page && bus && bus->isServiceRegistered(SingleInstance::serviceName()).value()) {
        if (const auto error = SingleInstance::send(SingleInstance::settings)) {
            err(QStringLiteral("tavrin: %1").arg(*error));
            return exitFailure;
        }
        return 0;
    }
    Preferences::migrate();
    // Without the tray application there are no global hot keys to re-register: a new
    // shortcut is checked against the other one and stored, and takes effect at its next start.
    platform::Platform &platform = root.platform();
    AccessibilityTrust trust(*platform.accessibility, platform.accessibility->trustReachesRunningApplications());
    SettingsWindow window(platformSettingsHooks(platform, trust, root.updater()));
    window.showSettings(page);
    return QApplication::exec();
}

} // namespace Cli
