/*
 * Maps the one argument of the app command to a SingleInstance message and sends it to the running
 * tray application.
 */
#include "cli.h"

#include "shell/singleinstance.h"

namespace Cli {

int appCommand(Composition &, const QStringList &args)
{
    static const QList<std::pair<QString, QString>> commands = {
        {QStringLiteral("translate"), SingleInstance::translate},
        {QStringLiteral("screenshot"), SingleInstance::screenshot},
        {QStringLiteral("settings"), SingleInstance::settings},
        {QStringLiteral("quit"), SingleInstance::quit},
    };
    if (args.size() != 1)
        return usage(*find(QStringLiteral("app")));
    for (const auto &[name, method] : commands) {
        if (args.first() == name) {
            // A filled optional is the error text; an empty one means success.
            if (const auto error = SingleInstance::send(method)) {
                err(QStringLiteral("tavrin: %1").arg(*error));
                return exitFailure;
            }
            return 0;
        }
    }
    // An unknown word ends here, with exit code 64 like a wrong argument count.
    return usage(*find(QStringLiteral("app")));
}

} // namespace Cli
