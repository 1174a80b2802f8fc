#pragma once

#include "download.h"
#include "installtree.h"
#include "release.h"
#include "updateconfig.h"
#include "updateerror.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class UpdateProgress;
class UpdateProgressView;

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

enum class CheckOutcome { UpdateAvailable, UpToDate, Failed };
enum class InstallOutcome { Relaunching, Cancelled, Failed, AlreadyRunning };

/**
 * The update flow: checks on request, installation of a release, and the state the tray
 * menu reads. One per process, made by whoever builds the application, and outliving the
 * tasks it starts (the shell ends them with the network before it goes). Main thread only.
 *
 * The shell wires it: the tray menu shows installMenuTitle() while available() holds a
 * release (action: installAvailable()) and always checkMenuTitle() (action: check());
 * it rebuilds on availableChanged().
 */
class Updater final : public QObject
{
    Q_OBJECT
public:
    /// `files` are the file system steps installations take (the real ones by default).
    explicit Updater(Config config = Config::fromBuild(), std::shared_ptr<InstallTree::FileOperations> files = {},
                     QObject *parent = nullptr);
    ~Updater() override;

    const Config &config() const { return m_config; }
    void setConfig(Config config) { m_config = std::move(config); }

    /// The shell in force; the defaults use modal message boxes and a progress window.
    Shell &shell() { return m_shell; }
    /// Replaces the shell; members left empty keep their defaults.
    void setShell(Shell shell);

    /// The newer release found by the last successful check.
    std::optional<Release> available() const { return m_available; }
    void setAvailable(std::optional<Release> release);

    /// The running copy's version (its tree's metadata; see InstallTree::currentVersion()).
    QString currentVersion() const;
    /// The progress model of the window.
    UpdateProgress *progress() const { return m_progress.get(); }

    /// Whether this copy may replace itself; if not, alerts offer the release page instead.
    bool canInstall() const;

    /// The latest release, from the configured places.
    QCoro::Task<LookupOutcome> latestRelease() const;

    /// The user-initiated check; always ends with an alert.
    QCoro::Task<CheckOutcome> check();

    /// The "update available" alert; starts the installation (or opens the release page for
    /// a copy that cannot replace itself) when its first button is pressed.
    QCoro::Task<void> offer(Release release);

    /// Downloads, verifies and installs `release`, then relaunches; any failure ends in
    /// one alert and leaves the installed tree as it was.
    QCoro::Task<InstallOutcome> install(Release release);
    /// The last failure's message and the last installation's outcome (for the command line).
    QString lastFailure() const { return m_lastFailure; }
    std::optional<InstallOutcome> lastInstallOutcome() const { return m_lastOutcome; }
    /// Whether an installation is running.
    bool installing() const { return m_installing; }

    /// Stops the running download, if any (the progress window's Cancel).
    void cancelDownload() { m_download.cancel(); }
    /// Whether a download is running now.
    bool downloading() const { return m_download.isRunning(); }

    /// Tray hooks.
    QString installMenuTitle() const;
    QString checkMenuTitle() const;
    /// Installs available(), if it still holds a release (the tray's install item).
    void installAvailable();
    /// Starts check() and returns at once (the tray's and the settings window's check item).
    void checkForUpdates();

    /// Removes leftovers of earlier downloads and installations; at launch.
    void removeLeftovers();

Q_SIGNALS:
    /// available() changed.
    void availableChanged();

private:
    Shell defaultShell();
    QCoro::Task<int> messageBox(Alert alert);
    QCoro::Task<UpdateResult<bool>> runInstall(Release release);
    bool relaunch(const QString &root);

    Config m_config;
    std::shared_ptr<InstallTree::FileOperations> m_files;
    Shell m_shell;
    std::unique_ptr<UpdateProgress> m_progress;
    QPointer<UpdateProgressView> m_window;
    RunningDownload m_download;
    std::optional<Release> m_available;
    bool m_installing = false;
    QString m_lastFailure;
    std::optional<InstallOutcome> m_lastOutcome;
};

} // namespace Updates
