#include "cli.h"

#include "platform/x11/atspistatusswitch.h"
#include "platform/x11/x11keyboardlayout.h"
#include "settings/preferences.h"
#include "settings/window/autostartentry.h"
#include "settings/window/settingswindow.h"

#include <QApplication>

namespace Cli {

int settingsCommand(const QStringList &args)
{
    const Command &command = *find(QStringLiteral("settings"));
    std::optional<SettingsPage> page;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--page") && i + 1 < args.size()) {
            page = SettingsPages::fromRawValue(args.at(++i));
            if (!page)
                return usage(command);
        } else {
            return usage(command);
        }
    }
    Preferences::migrate();
    // Without the tray application there are no global hot keys to re-register: a new
    // shortcut is checked against the other one and stored, and takes effect at its next start.
    platform::x11::AtspiStatusSwitch accessibility;
    SettingsHooks hooks;
    hooks.accessibility = &accessibility;
    hooks.loginItem = std::make_shared<AutostartEntry>(QCoreApplication::applicationFilePath());
    hooks.baseKeysym = [](quint32 scanCode) { return platform::x11::baseKeysym(scanCode); };
    SettingsWindow window(hooks);
    window.showSettings();
    if (page)
        QObject::connect(&window, &SettingsWindow::shown, &window, [&window, page] { window.selectPage(*page); },
                         Qt::QueuedConnection);
    return QApplication::exec();
}

} // namespace Cli
