/*
 * Carries an update from lookup to restart. check() looks the release up and offer() asks the
 * user; install() then shows progress, awaits runInstall() and reports how it ended. runInstall()
 * downloads, lets prepare() verify, unpack and stage the new tree on a worker thread, swaps it in,
 * test-starts it and relaunches. Nothing replaces the installed tree before swapIn, so an earlier
 * failure only has copies to remove, while a later one goes through swapBack. Alerts, progress and
 * quitting go through the Shell callbacks, where answer 0 is the first button, and m_installing
 * admits one install at a time.
 */
#include "updates.h"

#include "archiveextract.h"
#include "download.h"
#include "installtree.h"
#include "signature.h"
#include "updateconfig.h"
#include "updateprogress.h"
#include "updatetexts.h"

#include "core/signalwait.h"
#include "core/strings.h"
#include "platform/windowmanagement.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <filesystem>

namespace Updates {
namespace {

// Applies to each wait in starts(), not to the whole check: one wait for the start to end and one
// for the process to end, so up to 60 seconds in all.
constexpr int kStartCheckMs = 30000;

Alert makeAlert(Alert::Kind kind, const QString &message, const QString &informative, const QStringList &buttons)
{
    return Alert{kind, message, informative, buttons};
}

/// Checks a tree's identity and version; the message of the first failure.
std::optional<QString> verifyTree(const QString &root, const QString &version, const QString &appId)
{
    const std::optional<InstallTree::Metadata> meta = InstallTree::readMetadata(root);
    // The version must match as text, unlike compareVersions: a release published as "1.0" whose
    // tree says "1.0.0" is refused.
    if (!meta || meta->appId != appId || meta->version != version)
        return UpdateTexts::packageIncomplete();
    const QFileInfo binary(root + QLatin1Char('/') + QLatin1String(InstallTree::kBinaryPath));
    // isFile() follows links, so a link to a regular file would pass it; isSymLink() is what
    // insists that the binary itself lies in the tree.
    if (!binary.isFile() || binary.isSymLink() || !binary.isExecutable())
        return UpdateTexts::packageIncomplete();
    return std::nullopt;
}

// Only a missing key and a missing signature get a text of their own; the other problems share one
// message.
QString signatureMessage(SignatureProblem problem)
{
    switch (problem) {
    case SignatureProblem::NoKey: return UpdateTexts::noUpdateKey();
    case SignatureProblem::NoSignature: return UpdateTexts::noSignature();
    default: return UpdateTexts::signatureFailed();
    }
}

/// The room the files of a tree take, in whole blocks.
qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Rounds each entry up to whole 4096-byte blocks: 1 byte counts as 4096, 4096 stays 4096,
        // 4097 becomes 8192, and an empty file adds nothing.
        total += (it.fileInfo().size() + 4095) / 4096 * 4096;
    }
    return total;
}

// Everything prepare() needs, held by value, so the worker thread reads no member of the Updater.
// The shared pointer keeps the file operations alive for as long as the worker uses them.
struct PrepareInput {
    QString archive;
    QByteArray signature;
    QString version;
    QString root;
    QString appId;
    QByteArray publicKey;
    std::shared_ptr<InstallTree::FileOperations> files;
};

/// Checks the signature, unpacks, checks the tree, copies it beside the installed one
/// and checks the copy. Blocks: runs on a worker thread.
UpdateResult<QString> prepare(const PrepareInput &in)
{
    // Comes before unpacking, so an archive whose signature does not verify never reaches the
    // extractor. It also ties the archive to in.version through the trusted comment.
    if (const std::optional<SignatureProblem> problem = verifySignature(in.archive, in.signature, in.publicKey, in.version))
        return UpdateError::update(signatureMessage(*problem));

    // Unpacking inside the download's own folder lets runInstall() clear the archive and the
    // extracted tree with one removal.
    const QString downloads = QFileInfo(in.archive).absolutePath();
    const QString folder = downloads + QStringLiteral("/extracted");
    if (!QDir().mkpath(folder)) {
        // errno is read directly after the failed mkpath, before another call can overwrite it.
        // The message names the parent folder, because the download folder itself is removed when
        // the install ends.
        if (isNoSpace(errno))
            return UpdateError::local(UpdateTexts::noSpace(QFileInfo(downloads).absolutePath()));
        return UpdateError::system(QStringLiteral("Cannot create the folder %1.").arg(folder));
    }
    if (const std::optional<ExtractProblem> problem = in.files->extract(in.archive, folder)) {
        if (*problem == ExtractProblem::NoSpace)
            return UpdateError::local(UpdateTexts::noSpace(QFileInfo(downloads).absolutePath()));
        return UpdateError::update(UpdateTexts::packageIncomplete());
    }
    const QStringList top = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The archive must hold exactly one real directory at its top. Hidden entries are listed too,
    // so a stray dot file beside the directory is enough to refuse it. isDir() follows links,
    // hence the separate link test.
    if (top.size() != 1 || !QFileInfo(folder + QLatin1Char('/') + top.first()).isDir()
        || QFileInfo(folder + QLatin1Char('/') + top.first()).isSymLink())
        return UpdateError::update(UpdateTexts::packageIncomplete());
    const QString extracted = folder + QLatin1Char('/') + top.first();
    if (const std::optional<QString> problem = verifyTree(extracted, in.version, in.appId))
        return UpdateError::update(*problem);

    const QString staged = InstallTree::stagedPath(in.root, in.version);
    // Clears whatever already stands at this path, such as a copy left by an interrupted run, so
    // that old files cannot mix with the new ones.
    removeFolder(staged);
    // From here on a failure takes the staged copy away again: a partial copy only
    // holds space beside the installed tree.
    std::error_code copyError;
    // A true result means the copy failed, with the reason in copyError.
    if (in.files->copy(extracted, staged, &copyError)) {
        removeFolder(staged);
        // The copy may report a full disk as an I/O error (a short sendfile): judge by
        // the room that is left for the tree once the partial copy is gone.
        const QString parent = QFileInfo(in.root).absolutePath();
        const std::optional<qint64> room = freeBytes(parent);
        // EDQUOT is compared by its number because std::errc has no name for an exceeded quota.
        // The tree is measured only when neither code matches: with 50 MB free and an 80 MB tree,
        // an I/O error is still reported as lack of space.
        if (copyError == std::errc::no_space_on_device || copyError.value() == EDQUOT || (room && *room < treeBytes(extracted)))
            return UpdateError::local(UpdateTexts::noSpace(parent));
        return UpdateError::local(UpdateTexts::cannotReplace());
    }
    // The copy is checked again because this is the tree that gets swapped in; the earlier check
    // only covers the extracted one.
    if (const std::optional<QString> problem = verifyTree(staged, in.version, in.appId)) {
        removeFolder(staged);
        return UpdateError::update(*problem);
    }
    return staged;
}

/// Whether the binary of the tree at `root` starts at all.
QCoro::Task<bool> starts(QString root)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(root + QLatin1Char('/') + QLatin1String(InstallTree::kBinaryPath), {QStringLiteral("--version")});
    // The state changes once the start ends (running, or not at all) and once the process
    // ends; a start that fails emits no `finished`.
    for (const QProcess::ProcessState phase : {QProcess::Starting, QProcess::Running}) {
        // A phase that is already over is skipped, since waiting for its change would run into the
        // timeout. A normal run waits twice: Starting to Running, then Running to NotRunning. A
        // failed start goes from Starting straight to NotRunning and skips the second wait.
        if (process.state() == phase
            && !co_await SignalWait(&process, &QProcess::stateChanged, std::chrono::milliseconds(kStartCheckMs))) {
            process.kill();
            process.waitForFinished(1000);
            co_return false;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        co_return false;
    }
    // Has to be asked separately: a process that never started still reports the default
    // NormalExit and exit code 0, which the last line would take for success.
    if (process.error() == QProcess::FailedToStart)
        co_return false;
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// A null `files` selects the standard file operations, so m_files is never null afterwards. The
// default shell's callbacks capture this object and must not be called after it is gone.
Updater::Updater(Config config, std::shared_ptr<InstallTree::FileOperations> files, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_files(files ? std::move(files) : std::make_shared<InstallTree::FileOperations>())
    , m_shell(defaultShell())
    , m_progress(std::make_unique<UpdateProgress>())
{
}

Updater::~Updater()
{
    // The window shows the progress model: it goes first.
    delete m_window.data();
}

// Answers with the index of the pressed button in alert.buttons, or -1 when there is no
// QApplication to show widgets, the box was destroyed meanwhile, or no listed button was pressed.
// Callers act on 0 alone, so -1 counts as declining.
QCoro::Task<int> Updater::messageBox(Alert alert)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        co_return -1;
    // Guarded because the box can be destroyed while the coroutine is suspended; it is tested
    // again before clickedButton() is read.
    QPointer<QMessageBox> box = new QMessageBox;
    box->setWindowTitle(QStringLiteral("Tavrin"));
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    QList<QAbstractButton *> buttons;
    for (const QString &text : alert.buttons)
        buttons.append(box->addButton(text, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!buttons.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // open() returns at once, so the event loop keeps running while the coroutine waits for the
    // answer; exec() would nest a second loop here.
    box->open();
    box->raise();
    box->activateWindow();
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box)
        co_return -1;
    const int index = int(buttons.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return index;
}

Shell Updater::defaultShell()
{
    Shell s;
    s.showAlert = [this](Alert alert) { return messageBox(std::move(alert)); };
    s.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    s.showProgress = [this] {
        // Widgets need a QApplication; with only a core application the update runs without a
        // window.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        // One window is reused. If it is already visible, possibly on another workspace, it is
        // brought to the current one rather than created again.
        if (!m_window)
            m_window = new UpdateProgressView(m_progress.get(), [this] { cancelDownload(); });
        else if (platform::WindowManagement *windows = platform::WindowManagement::shared(); windows && m_window->isVisible())
            windows->moveToCurrentWorkspace(m_window->winId());
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    };
    s.closeProgress = [this] {
        if (m_window) {
            m_window->hide();
            // Deletion is deferred because this can be reached while the window's own Cancel click
            // is still being handled; deleting at once would destroy the button under its handler.
            m_window->deleteLater();
        }
    };
    s.terminate = [] { QCoreApplication::quit(); };
    return s;
}

// Callbacks left empty get the default ones, so the rest of the class calls them without testing.
// The relaunch settings are taken as given.
void Updater::setShell(Shell s)
{
    const Shell d = defaultShell();
    if (!s.showAlert)
        s.showAlert = d.showAlert;
    if (!s.openUrl)
        s.openUrl = d.openUrl;
    if (!s.showProgress)
        s.showProgress = d.showProgress;
    if (!s.closeProgress)
        s.closeProgress = d.closeProgress;
    if (!s.terminate)
        s.terminate = d.terminate;
    m_shell = std::move(s);
}

void Updater::setAvailable(std::optional<Release> release)
{
    // Compares the whole release, not just the version: finding the same one again emits nothing,
    // while a changed address or digest does.
    if (release == m_available)
        return;
    m_available = std::move(release);
    Q_EMIT availableChanged();
}

QString Updater::currentVersion() const
{
    return InstallTree::currentVersion(m_config);
}

// Tells whether the installed tree can be replaced in place; offer() falls back to the release
// page when it cannot.
bool Updater::canInstall() const
{
    return InstallTree::replaceability(InstallTree::installedRoot(m_config)) == InstallTree::Replaceable::Yes;
}

QCoro::Task<LookupOutcome> Updater::latestRelease() const
{
    // The qualifier reaches the free function, which this member's name hides.
    return Updates::latestRelease(m_config);
}

/// Starts the new binary one second from now, through the helper of its tree, with an
/// argument list (no shell text).
bool Updater::relaunch(const QString &root)
{
    const Shell &s = m_shell;
    const QString binary = root + QLatin1Char('/') + QLatin1String(InstallTree::kBinaryPath);
    const QString helper = root + QLatin1Char('/') + QLatin1String(InstallTree::kRelaunchHelperPath);
    QProcess process;
    if (!s.relaunchOutput.isEmpty())
        process.setStandardOutputFile(s.relaunchOutput);
    // The helper receives the binary as its first argument and the relaunch arguments after it.
    // Without an executable helper the binary is started directly, with no delay.
    if (QFileInfo(helper).isExecutable()) {
        process.setProgram(helper);
        process.setArguments(QStringList{binary} + s.relaunchArguments);
    } else {
        process.setProgram(binary);
        process.setArguments(s.relaunchArguments);
    }
    // Sets a folder outside the install tree's control, instead of passing on the current one,
    // which may lie in the tree just replaced.
    process.setWorkingDirectory(QDir::homePath());
    return process.startDetached();
}

// Returns true once the new tree is in place and has passed its test start. On an error the old
// tree is kept or swapBack is called. The root is determined once, before the download, and used
// for every later step.
QCoro::Task<UpdateResult<bool>> Updater::runInstall(Release release)
{
    // The version names a folder beside the tree: only a plain version may.
    if (!isVersion(release.version))
        co_return UpdateError::update(UpdateTexts::packageIncomplete());
    const QString root = InstallTree::installedRoot(m_config);
    if (InstallTree::replaceability(root) != InstallTree::Replaceable::Yes)
        co_return UpdateError::local(UpdateTexts::cannotReplace());

    const UpdateResult<QString> file = co_await download(release, m_config, progress(), &m_download);
    if (!file)
        co_return file.error();
    // The download and what was unpacked from it are done with once this ends, however
    // it ends: nothing waits in the temporary folder for a later launch.
    struct Leftovers {
        // Created only after a successful download, and destroyed at each co_return below. The
        // folder is the one holding the archive, so it must contain nothing but this download.
        QString folder;
        ~Leftovers() { removeFolder(folder); }
    } leftovers{QFileInfo(file.value()).absolutePath()};
    progress()->setTitle(UpdateTexts::installing());
    // No fraction means the remaining work cannot be measured.
    progress()->setFraction(std::nullopt);

    const QByteArray signature = co_await signatureOf(release, m_config);
    const PrepareInput in{file.value(), signature, release.version, root, m_config.appId, m_config.publicKey, m_files};
    // Checking, unpacking and copying block, so they run on a pool thread while the coroutine
    // waits and the interface stays responsive. The lambda holds its own copy of the input.
    QFuture<UpdateResult<QString>> preparing = QtConcurrent::run([in] { return prepare(in); });
    const UpdateResult<QString> staged = co_await preparing;
    if (!staged)
        co_return staged.error();

    // The first step that changes the installed tree. If it fails, the staged copy is no longer
    // needed and is removed.
    if (const std::optional<QString> problem = InstallTree::swapIn(staged.value(), root, *m_files)) {
        removeFolder(staged.value());
        co_return UpdateError::local(UpdateTexts::cannotReplace());
    }
    // Tested at its final path, after the swap, so that a tree that does not run there can still
    // be exchanged for the previous one.
    const bool started = co_await starts(root);
    if (!started) {
        InstallTree::swapBack(root, *m_files);
        co_return UpdateError::update(UpdateTexts::packageIncomplete());
    }
    // A failed start of the relauncher is not an installation failure: the new tree is in
    // place and starts; the user opens it again.
    if (m_shell.relaunch)
        relaunch(root);
    co_return true;
}

QCoro::Task<CheckOutcome> Updater::check()
{
    const LookupOutcome outcome = co_await latestRelease();
    Shell &s = m_shell;
    // A failed lookup leaves m_available as it was, so a release found earlier stays on offer.
    if (std::holds_alternative<LookupFailed>(outcome)) {
        const Alert alert = makeAlert(Alert::Kind::CheckFailed, UpdateTexts::checkFailed(), UpdateTexts::checkFailedNote(),
                                      QStringList{UpdateTexts::openReleases(), UpdateTexts::ok()});
        const int pressed = co_await s.showAlert(alert);
        if (pressed == 0)
            s.openUrl(m_config.releasesURL());
        co_return CheckOutcome::Failed;
    }
    // Versions compare as numbers: with 1.9 installed, 1.10 is offered; with 1.0 installed, 1.0.0
    // is not. An answer without a usable release also falls through to the up-to-date alert.
    if (const Release *release = std::get_if<Release>(&outcome); release && isNewer(release->version, currentVersion())) {
        setAvailable(*release);
        co_await offer(*release);
        // Reports what was found, not what the user chose: the result is the same after "later" or
        // a failed install.
        co_return CheckOutcome::UpdateAvailable;
    }
    setAvailable(std::nullopt);
    const Alert alert = makeAlert(Alert::Kind::UpToDate, L::upToDate(currentVersion()), QString(), QStringList{UpdateTexts::ok()});
    co_await s.showAlert(alert);
    co_return CheckOutcome::UpToDate;
}

// Asks about the release and acts only on the first button. Where the tree cannot be replaced,
// that button opens the release page instead of installing.
QCoro::Task<void> Updater::offer(Release release)
{
    Shell &s = m_shell;
    if (!canInstall()) {
        const Alert alert = makeAlert(Alert::Kind::ReleasePageOnly, L::updateAvailable(release.version), UpdateTexts::getFromReleasePage(currentVersion()),
                                      QStringList{UpdateTexts::openReleases(), UpdateTexts::later()});
        const int pressed = co_await s.showAlert(alert);
        if (pressed == 0)
            s.openUrl(m_config.releasesURL());
        co_return;
    }
    const Alert alert = makeAlert(Alert::Kind::UpdateAvailable, L::updateAvailable(release.version), L::updateAvailableNote(currentVersion()),
                                  QStringList{UpdateTexts::updateNow(), UpdateTexts::later()});
    const int pressed = co_await s.showAlert(alert);
    if (pressed == 0)
        co_await install(release);
}

QCoro::Task<InstallOutcome> Updater::install(Release release)
{
    // Checked before any state changes, so a second call disturbs neither the running install's
    // title nor its last failure.
    if (m_installing)
        co_return InstallOutcome::AlreadyRunning;
    m_installing = true;
    m_lastFailure.clear();
    progress()->setTitle(L::downloadingUpdate(release.version));
    progress()->setFraction(0.0);
    Shell &s = m_shell;
    s.showProgress();

    const UpdateResult<bool> result = co_await runInstall(release);
    // Tests whether the result holds a value rather than an error, not the bool inside it.
    // m_installing stays set on this path, so no other install can begin while the program is
    // quitting.
    if (result) {
        m_lastOutcome = InstallOutcome::Relaunching;
        s.terminate();
        co_return InstallOutcome::Relaunching;
    }
    // The window closes and the flag is cleared before the alert, so a new attempt is possible
    // while the failure is still on screen.
    s.closeProgress();
    m_installing = false;
    // Cancelling was the user's own choice, so it ends without an alert and leaves m_lastFailure
    // empty.
    if (result.error().isCancelled()) {
        m_lastOutcome = InstallOutcome::Cancelled;
        co_return InstallOutcome::Cancelled;
    }
    m_lastOutcome = InstallOutcome::Failed;
    m_lastFailure = result.error().message;
    const Alert alert = makeAlert(Alert::Kind::InstallFailed, UpdateTexts::updateDidntFinish(), L::updateFailedNote(m_lastFailure),
                                  QStringList{UpdateTexts::openReleases(), UpdateTexts::ok()});
    const int pressed = co_await s.showAlert(alert);
    if (pressed == 0)
        s.openUrl(m_config.releasesURL());
    co_return InstallOutcome::Failed;
}

// Empty while no release is available.
QString Updater::installMenuTitle() const
{
    return m_available ? L::newVersionMenu(m_available->version) : QString();
}

QString Updater::checkMenuTitle() const
{
    return UpdateTexts::checkForUpdates();
}

// The lambda takes its data as parameters because a coroutine keeps those in its frame, whereas
// captures would die with the temporary lambda at the first suspension. The release is copied, so
// a later setAvailable() cannot change the one being installed.
void Updater::installAvailable()
{
    if (!m_available)
        return;
    // Fire and forget: the flow ends in its own alert.
    [](Updater *self, Release release) -> QCoro::Task<void> { co_await self->install(release); }(this, *m_available);
}

// Starts the check without waiting; the outcome is dropped because check() tells the user itself.
void Updater::checkForUpdates()
{
    [](Updater *self) -> QCoro::Task<void> { co_await self->check(); }(this);
}

// Clears old download folders and remains beside the installed tree, for runs that ended before
// their own cleanup could happen.
void Updater::removeLeftovers()
{
    removeOldDownloads(m_config);
    InstallTree::removeLeftovers(InstallTree::installedRoot(m_config));
}
} // namespace Updates
