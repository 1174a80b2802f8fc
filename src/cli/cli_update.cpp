/*
 * Runs the update subcommand from a terminal: status prints facts about the installed copy, check
 * looks for a release, and install also applies it. The Updater does the work and asks its
 * questions through a Shell, which here answers from the chosen subcommand instead of a dialog.
 * The shell must be set before check() starts, because the alerts come up while that coroutine
 * runs.
 */
#include "cli.h"

#include "composition/composition.h"

#include "updates/installtree.h"
#include "updates/updateconfig.h"
#include "updates/updateprogress.h"
#include "updates/updates.h"

#include <QCoroTask>
#include <QCoreApplication>

#include <cmath>

namespace Cli {
namespace {

/// Alerts become lines on the terminal. `install` presses "Update Now"; the release page
/// that failures offer is printed.
Updates::Shell terminalShell(bool install)
{
    using Kind = Updates::Alert::Kind;
    Updates::Shell s;
    // The returned number is the button pressed: 0 is the first one, -1 declines. With check,
    // UpdateAvailable gets -1, so the release is announced but not installed.
    s.showAlert = [install](Updates::Alert alert) -> QCoro::Task<int> {
        out(alert.message);
        if (!alert.informative.isEmpty())
            out(alert.informative);
        switch (alert.kind) {
        case Kind::UpdateAvailable: co_return install ? 0 : -1;
        case Kind::ReleasePageOnly:
        case Kind::CheckFailed:
        case Kind::InstallFailed: co_return 0;
        case Kind::UpToDate: co_return -1;
        }
        // Reached only for a kind outside the cases above; it declines.
        co_return -1;
    };
    s.openUrl = [](const QUrl &url) { out(QStringLiteral("Release page: %1").arg(url.toString())); };
    // Progress is printed by the handler that updateCommand connects, and the process ends by
    // returning from there, so these hooks have nothing to do.
    s.showProgress = [] {};
    s.closeProgress = [] {};
    s.terminate = [] {};
    return s;
}

int status(const Updates::Updater &updater)
{
    const QString root = InstallTree::installedRoot(updater.config());
    out(QStringLiteral("Tavrin %1").arg(updater.currentVersion()));
    out(root.isEmpty() ? QStringLiteral("Runs from a build folder.") : QStringLiteral("Installed in %1").arg(root));
    const InstallTree::Replaceable why = InstallTree::replaceability(root);
    out(QStringLiteral("Updates: %1").arg(InstallTree::describe(why)));
    out(QStringLiteral("Release page: %1").arg(updater.config().releasesURL().toString()));
    return 0;
}

} // namespace

int updateCommand(Composition &root, const QStringList &args)
{
    return updateCommand(args, root.updateConfig());
}

// Works on an Updater of its own, built from the given config, so it needs no Composition.
int updateCommand(const QStringList &args, const Updates::Config &config)
{
    Updates::Updater updater(config);
    const Command *self = find(QStringLiteral("update"));
    if (args.isEmpty())
        return usage(*self);
    const QString what = args.first();
    if (what == QLatin1String("status") && args.size() == 1)
        return status(updater);
    const bool install = what == QLatin1String("install");
    if (!install && what != QLatin1String("check"))
        return usage(*self);
    bool restart = true;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (install && args.at(i) == QLatin1String("--no-restart"))
            restart = false;
        else
            return usage(*self);
    }

    Updates::Shell shell = terminalShell(install);
    shell.relaunch = restart;
    updater.setShell(shell);
    // Neither a tenth nor the -2 used for an unknown fraction, so the first change is always
    // printed.
    int lastTenth = -1;
    const QObject printing; // ends the progress lines with this command
    QObject::connect(updater.progress(), &UpdateProgress::changed, &printing, [&lastTenth, &updater] {
        const std::optional<double> fraction = updater.progress()->fraction();
        // Rounded down to tenths to limit the output: 0.37 gives 3 and prints 30%, and 0.39 then
        // prints nothing.
        const int tenth = fraction ? int(std::floor(*fraction * 10)) : -2;
        if (tenth == lastTenth)
            return;
        lastTenth = tenth;
        const QString title = updater.progress()->title();
        err(fraction ? QStringLiteral("%1 %2%").arg(title).arg(tenth * 10) : title);
    });

    const Updates::CheckOutcome checked = QCoro::waitFor(updater.check());
    if (checked == Updates::CheckOutcome::Failed)
        return exitFailure;
    // For check, finding an update is a success too; only a failed check returns exitFailure.
    if (!install || checked == Updates::CheckOutcome::UpToDate)
        return 0;
    // The check offered the update and, for a copy that can replace itself, installed it.
    if (updater.lastInstallOutcome() != Updates::InstallOutcome::Relaunching)
        return exitFailure;
    out(restart ? QStringLiteral("Installed; Tavrin %1 starts in a second.").arg(updater.available()->version)
                : QStringLiteral("Installed Tavrin %1.").arg(updater.available()->version));
    return 0;
}

} // namespace Cli
