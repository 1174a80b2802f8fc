#pragma once

#include "release.h"
#include "updateerror.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class UpdateProgress;

/**
 * The update flow: checks on request, installation of a release, and the process-wide
 * state the tray menu reads. Main thread only.
 *
 * The shell wires it: the tray menu shows installMenuTitle() while available() holds a
 * release (action: installAvailable()) and always checkMenuTitle() (action: check());
 * it rebuilds when notifier() says available() changed.
 */
namespace Updates {

/// One modal alert: message, informative text, buttons (the first is the default).
struct Alert {
    enum class Kind { UpdateAvailable, ReleasePageOnly, UpToDate, CheckFailed, InstallFailed };
    Kind kind = Kind::UpToDate;
    QString message;
    QString informative;
    QStringList buttons;
};

/// What the flow asks of the application around it. Every member has a default.
struct Shell {
    /// Shows an alert and yields the index of the button pressed (-1: dismissed).
    std::function<QCoro::Task<int>(Alert)> showAlert;
    std::function<void(const QUrl &)> openUrl;
    /// Opens and closes the progress window over progress().
    std::function<void()> showProgress;
    std::function<void()> closeProgress;
    /// Ends the process after a successful installation.
    std::function<void()> terminate;
    /// Whether a successful installation starts the new version (after one second).
    bool relaunch = true;
    /// The new binary's arguments at relaunch (empty: the tray application).
    QStringList relaunchArguments;
    /// A file for the relaunched process's standard output (empty: inherited).
    QString relaunchOutput;
};

/// The shell in force; the defaults use modal message boxes and a progress window.
Shell &shell();
void setShell(Shell shell);

/// Emits availableChanged() whenever available() changes.
class Notifier final : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void availableChanged();
};
Notifier *notifier();

/// The newer release found by the last successful check.
std::optional<Release> available();
void setAvailable(std::optional<Release> release);

/// The running copy's version (its tree's metadata; see InstallTree::currentVersion()).
QString currentVersion();
/// The shared progress model of the window.
UpdateProgress *progress();

/// Whether this copy may replace itself; if not, alerts offer the release page instead.
bool canInstall();

enum class CheckOutcome { UpdateAvailable, UpToDate, Failed };
/// The user-initiated check; always ends with an alert.
QCoro::Task<CheckOutcome> check();

/// The "update available" alert; starts the installation (or opens the release page for
/// a copy that cannot replace itself) when its first button is pressed.
QCoro::Task<void> offer(Release release);

enum class InstallOutcome { Relaunching, Cancelled, Failed, AlreadyRunning };
/// Downloads, verifies and installs `release`, then relaunches; any failure ends in
/// one alert and leaves the installed tree as it was.
QCoro::Task<InstallOutcome> install(Release release);
/// The last failure's message and the last installation's outcome (for the command line).
QString lastFailure();
std::optional<InstallOutcome> lastInstallOutcome();
/// Whether an installation is running.
bool installing();

/// Tray hooks.
QString installMenuTitle();
QString checkMenuTitle();
/// Installs available(), if it still holds a release (the tray's install item).
void installAvailable();
/// Starts check() and returns at once (the tray's and the settings window's check item).
void checkForUpdates();

/// Forgets a finished installation whose process did not end (tests).
void resetForTesting();

/// Removes leftovers of earlier downloads and installations; at launch.
void removeLeftovers();

} // namespace Updates
