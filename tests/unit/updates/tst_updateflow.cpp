/*
 * Takes an updater through a whole update, from the check for a release to download, verification,
 * tree swap and relaunch, against a local fake server and a real installed tree in a temporary
 * folder. Each test starts from init(), which makes a new server, installed copy and Updater; a
 * test then usually publishes a release and awaits check() or install(). Results are read from the
 * lists and counters that the Shell callbacks fill, and from digests of the installed tree.
 * Failures within an installation come from FailingFiles, the others from what the server sends,
 * from the configuration or from a full volume.
 */
#include "fakehttpserver.h"
#include "testenvironment.h"
#include "testtls.h"
#include "updatetesthelpers.h"

#include "core/network.h"
#include "updates/download.h"
#include "updates/installtree.h"
#include "updates/updateconfig.h"
#include "updates/updateprogress.h"
#include "updates/updates.h"
#include "updates/updatetexts.h"

#include "core/settingsstore.h"
#include "core/strings.h"

#include <buildconfig.h>

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace Updates;
using Kind = ArchiveEntry::Kind;

namespace {

/// The real file operations, failing at one step of an installation as a full disk, a
/// file system without exchange or a broken copy would.
class FailingFiles final : public InstallTree::FileOperations
{
public:
    // Extract, Stage, SwapAside and SwapIn make an operation report failure. VerifyExtracted,
    // VerifyStaged and StartCheck let it succeed and then damage its result, so that the updater's
    // own checks have to notice.
    enum class Step { None, Extract, VerifyExtracted, Stage, VerifyStaged, SwapAside, SwapIn, StartCheck };
    // Unpacking and copying run on a worker thread.
    std::atomic<Step> failing{Step::None};
    // False makes exchange() refuse whatever the step, which leaves a swap by two calls of move().
    // It is independent of `failing`, so a step can be tried with either way of swapping.
    std::atomic<bool> canExchange{true};

    std::optional<ExtractProblem> extract(const QString &archive, const QString &folder) override
    {
        // Returns before the archive is opened, so the target folder stays as the caller made it.
        if (failing == Step::Extract)
            return ExtractProblem::Unreadable;
        const std::optional<ExtractProblem> problem = FileOperations::extract(archive, folder);
        // The metadata goes from each top-level folder after a good extraction. The caller still
        // gets an empty optional, meaning success, and has to find out for itself that the tree is
        // incomplete.
        if (!problem && failing == Step::VerifyExtracted) {
            for (const QString &top : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QFile::remove(folder + QLatin1Char('/') + top + QLatin1Char('/') + QLatin1String(InstallTree::kMetadataPath));
        }
        return problem;
    }

    std::optional<QString> copy(const QString &from, const QString &to, std::error_code *error) override
    {
        // An I/O error and not a lack of space: interruptedInstallLeavesTheOldCopy() expects the
        // cannotReplace() text for this step, while fullDisks() expects noSpace(). `error` may be
        // null, so it is tested before it is written.
        if (failing == Step::Stage) {
            if (error)
                *error = std::make_error_code(std::errc::io_error);
            return QStringLiteral("input/output error");
        }
        const std::optional<QString> problem = FileOperations::copy(from, to, error);
        if (!problem && failing == Step::VerifyStaged)
            QFile::remove(to + QLatin1Char('/') + QLatin1String(InstallTree::kMetadataPath));
        // The copied binary becomes a script that ends with status 1. Truncating an existing file
        // keeps its mode, so an executable stays executable and the failure comes from its exit
        // status. The metadata is left alone, so that the tree differs only in not starting.
        if (!problem && failing == Step::StartCheck) {
            QFile binary(to + QLatin1Char('/') + QLatin1String(InstallTree::kBinaryPath));
            if (binary.open(QIODevice::WriteOnly | QIODevice::Truncate))
                binary.write("#!/bin/sh\nexit 1\n");
        }
        return problem;
    }

    bool exchange(const QString &a, const QString &b) override
    {
        // Both swap steps refuse the exchange as well. If it went through, the trees would already
        // have changed places before move() had a chance to fail.
        if (!canExchange || failing == Step::SwapAside || failing == Step::SwapIn)
            return false;
        return FileOperations::exchange(a, b);
    }

    bool move(const QString &from, const QString &to) override
    {
        const QFileInfo source(from);
        const QFileInfo target(to);
        // The two halves of a swap are told apart by their paths alone. A move to previousPath()
        // of its own source is the old tree stepping aside.
        const bool aside = to == InstallTree::previousPath(from);
        // The new tree moving in comes from the same folder, under the target's name with a dot
        // before it and a dash after it: for target "tavrin", a source such as ".tavrin-x". The
        // previous tree is excepted, so moving it back after a failure still works while SwapIn is
        // failing.
        const bool in = source.absolutePath() == target.absolutePath() && from != InstallTree::previousPath(to)
            && source.fileName().startsWith(QLatin1Char('.') + target.fileName() + QLatin1Char('-'));
        if ((failing == Step::SwapAside && aside) || (failing == Step::SwapIn && in)) {
            // A failed rename reports its reason in errno, so the simulated failure sets it too;
            // otherwise a caller reading errno would see a value left by some earlier call.
            errno = EACCES;
            return false;
        }
        return FileOperations::move(from, to);
    }
};

using Step = FailingFiles::Step;

// Has to be newer than BuildConfig::version, since check() is expected to offer it. If the build's
// own version ever reaches it, the tests that expect UpdateAvailable fail.
const QString kNewVersion = QStringLiteral("9.0.0");
// Used both as the file name in the manifest and as the last part of the server's paths. It has
// the same stem as the top folder pack() puts into an archive of kNewVersion.
const QString kFile = QStringLiteral("tavrin-9.0.0-linux-x86_64.tar.gz");

// A file that is missing or cannot be opened reads as empty. The relaunch tests rely on this when
// they poll for output that the new process has not written yet.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. A write that takes fewer bytes than given counts as failure, as
// does a file that cannot be opened.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Lets Step be a column type in QTest data tables. The macro specializes a Qt template, so it has
// to stand outside the anonymous namespace and before the first use in addColumn<Step>().
Q_DECLARE_METATYPE(FailingFiles::Step)

class TestUpdateFlow final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_shared;
    // Installed once by initTestCase() and from then on copied from, not changed. Each test works
    // on its own copy, so the slow installation runs a single time.
    QString m_template;
    MinisignKey m_key;
    // A valid key that config() does not name as the public key. Its signatures are well formed
    // and must still be refused.
    MinisignKey m_otherKey;
    std::unique_ptr<ReleaseServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    // Holds the installed copy, the built trees, the archives and the download folder of one test.
    // cleanup() deletes it with all its contents.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_root;
    // The state verifyUntouched() expects to find again. A test that changes or moves m_root on
    // purpose before installing has to take the digest anew, as fullDisks() does.
    QByteArray m_rootDigest;

    QList<Alert> m_alerts;
    QList<QUrl> m_opened;
    // One test object serves all the test functions, so these counters and the two lists above
    // outlive a test until init() sets them back.
    int m_progressShown = 0;
    int m_progressClosed = 0;
    int m_terminated = 0;
    // Started by the terminate callback. It measures how long the helper waited before it started
    // the new version.
    QElapsedTimer m_sinceTerminate;
    QHash<int, int> m_answers; ///< Alert::Kind → button pressed
    // Kept apart from the updater so that makeUpdater() can give the same callbacks to a later
    // one.
    Shell m_shell;
    // Shared with the updater, so a test can choose the failing step after the updater has been
    // built.
    std::shared_ptr<FailingFiles> m_files;
    std::unique_ptr<Updater> m_updater;

    /// A fresh updater with the configuration in force and the test's shell: nothing of a
    /// finished installation whose process did not end.
    void makeUpdater()
    {
        // An existing updater passes its configuration on, so changes made through setConfig()
        // survive. Without one, as at the start of each test, the configuration comes from
        // config().
        const Config c = m_updater ? m_updater->config() : config();
        m_updater.reset();
        m_updater = std::make_unique<Updater>(c, m_files);
        m_updater->setShell(m_shell);
    }

    QString relaunchOutput() const { return m_work->filePath(QStringLiteral("relaunched.txt")); }

    // Built anew at each call from the present m_server, m_root and m_work. An updater does not
    // follow later changes to these: a test that moves m_root has to pass the result to
    // setConfig() again.
    Config config() const
    {
        Config c = m_server->config();
        c.publicKey = m_key.publicKeyLine();
        c.installRoot = m_root;
        c.tempDir = m_work->filePath(QStringLiteral("tmp"));
        c.requestTimeoutMs = 5000;
        return c;
    }

    /// A small tree of version `version`, incompressible enough that a download takes many
    /// packets and can be stopped halfway.
    QString lightTree(const QString &version, const QString &appId = QString::fromUtf8(BuildConfig::appId))
    {
        // The counter in the folder name keeps two trees of the same version apart within a test,
        // as upperCaseDigestMatches() needs.
        return writeReleaseTree(m_work->filePath(QStringLiteral("build-") + version + QString::number(qrand())), version, appId, 300000);
    }

    /// The real installed tree, claiming version `version`.
    QString realTree(const QString &version)
    {
        const QString root = m_work->filePath(QStringLiteral("real-") + version);
        // copyTree() returns a problem, so a result that tests true means failure. The caller then
        // gets an empty path.
        if (InstallTree::copyTree(m_template, root))
            return {};
        // Changes what the tree claims to be, not what it contains: the binary is still the one
        // built here, so it can really be relaunched after the update.
        writeMetadata(root, QString::fromUtf8(BuildConfig::appId), version);
        return root;
    }

    // Counts 1, 2, 3 and so on, and nothing about it is random. Names made with it are unique
    // within the process and the same from run to run when the same tests run in the same order.
    static int qrand()
    {
        static int n = 0;
        return ++n;
    }

    // `version` names the archive and its top folder, whatever the metadata in the tree says. That
    // lets a test put a tree claiming 9.0 into an archive named for 9.0.0. An empty path means
    // that tar failed.
    QString pack(const QString &tree, const QString &version)
    {
        const QString archive = m_work->filePath(QStringLiteral("out-%1-%2.tar.gz").arg(version).arg(qrand()));
        return tarTree(tree, QStringLiteral("tavrin-") + version + QStringLiteral("-linux-x86_64"), archive) ? archive : QString();
    }

    using Published = ReleaseServer::Published;

    /// Serves `archive` as the manifest's release `version` (file kFile), signed with `signer`.
    Published publish(const QString &archive, const QString &version, const MinisignKey *signer, const QJsonObject &extra = {},
                      const QString &commentVersion = {})
    {
        // An empty commentVersion means the same version as the release. With "8.9.9" beside
        // release 9.0.0 the signature itself is good, but its signed comment speaks for another
        // version. Fields in `extra` let a test state a size, digest or signature of its own.
        return m_server->publish(archive, version, kFile, signer,
                                 QStringLiteral("timestamp:1766200000 version:") + (commentVersion.isEmpty() ? version : commentVersion), extra);
    }

    // The second address for the archive. Tests count the requests to it to see whether a failure
    // at the first address led to another try.
    static QString fallbackPath() { return ReleaseServer::fallbackPath(kNewVersion, kFile); }

    // Fetches the release over HTTP and parses it as the updater does, so install() is given what
    // a real manifest yields. The result may be empty, and the tests that look at it first do so
    // for that reason.
    std::optional<Release> manifestRelease()
    {
        const std::optional<Release> r = QCoro::waitFor(latestFromServer(m_updater->config()));
        return r;
    }

    // Compares the content, then starts the binary, then reads the version, so a tree that was
    // swapped and put back has to be whole and still work. A failed QCOMPARE returns from this
    // helper alone: the test is marked as failed, but its caller goes on.
    void verifyUntouched()
    {
        QCOMPARE(treeDigest(m_root), m_rootDigest);
        QCOMPARE(runQuietly(m_root + QStringLiteral("/bin/tavrin"), {QStringLiteral("--version")}), 0);
        QCOMPARE(InstallTree::readMetadata(m_root)->version, QString::fromUtf8(BuildConfig::version));
    }

    /// Nothing of a failed installation is left: no download folder, no staged copy.
    void verifyNoLeftovers()
    {
        // Asks the updater for its folder, because a test may have given it another one than
        // config() would. QDir::Hidden matters for the second listing, where the names start with
        // a dot: ".tavrin-*" for a root called "tavrin".
        QCOMPARE(QDir(m_updater->config().temporaryDirectory()).entryList({QStringLiteral("tavrin-update-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        const QFileInfo root(m_root);
        QCOMPARE(root.dir().entryList({QLatin1Char('.') + root.fileName() + QStringLiteral("-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // Without an alert this is empty, so a comparison fails with a readable message where last()
    // on an empty list would be undefined.
    QString lastAlertInformative() const { return m_alerts.isEmpty() ? QString() : m_alerts.last().informative; }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Qt's network threads end while the application object still exists.
        Network::releaseShared();
    }

    void initTestCase()
    {
        TestTls::trustInThisProcess();
        QVERIFY(m_key.isValid());
        QVERIFY(m_otherKey.isValid());
        m_template = m_shared.filePath(QStringLiteral("template"));
        QString output;
        // Installs through CMake's own install rules, so the template has the layout of a real
        // installation. The command gets up to 120000 ms, two minutes, and its output is kept for
        // the message below.
        QCOMPARE(runQuietly(QStringLiteral(TAVRIN_CMAKE), {QStringLiteral("--install"), QStringLiteral(TAVRIN_BUILD_DIR), QStringLiteral("--prefix"),
                                                           m_template, QStringLiteral("--strip")},
                            &output, 120000),
                 0);
        QVERIFY2(InstallTree::readMetadata(m_template), qPrintable(output));
    }

    // Runs before each test function and before each row of a data table, so no row sees files,
    // routes or answers of the one before.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // The texts compared are the English ones, whatever the system speaks.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        m_work = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_work->filePath(QStringLiteral("tmp")));
        // Quotes, spaces and a dollar in the path: nothing may pass it through shell text.
        const QString apps = m_work->filePath(QStringLiteral("O'Neil's \"apps\" $HOME"));
        QDir().mkpath(apps);
        m_root = apps + QStringLiteral("/tavrin");
        // copyTree() returns a problem on failure, hence the negation. The digest is taken
        // straight afterwards, before an updater has touched the copy.
        QVERIFY(!InstallTree::copyTree(m_template, m_root));
        m_rootDigest = treeDigest(m_root);
        m_server = std::make_unique<ReleaseServer>();
        QVERIFY(m_server->listen());
        m_files = std::make_shared<FailingFiles>();

        m_alerts.clear();
        m_opened.clear();
        m_progressShown = m_progressClosed = m_terminated = 0;
        // By default an offered update is accepted, as button 0 is Update Now, and a failure is
        // dismissed, as button 1 is OK. A test that wants the release page opened sets the answer
        // to 0.
        m_answers = {{int(Alert::Kind::UpdateAvailable), 0}, {int(Alert::Kind::InstallFailed), 1}};
        Shell s;
        // Records the alert and answers at once, so no test waits for a person. A kind without an
        // entry in m_answers gets -1, which is no button's index.
        s.showAlert = [this](Alert alert) -> QCoro::Task<int> {
            m_alerts.append(alert);
            co_return m_answers.value(int(alert.kind), -1);
        };
        s.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        s.showProgress = [this] { ++m_progressShown; };
        s.closeProgress = [this] { ++m_progressClosed; };
        // Counts the request without ending the process, since the test has to look at the result
        // afterwards. The updater therefore stays in its finished state until makeUpdater()
        // replaces it.
        s.terminate = [this] {
            ++m_terminated;
            m_sinceTerminate.start();
        };
        // What the new version is started with. Its output goes to a file, the one place where a
        // test can see that another process ran.
        s.relaunchArguments = {QStringLiteral("update"), QStringLiteral("status")};
        s.relaunchOutput = relaunchOutput();
        m_shell = s;
        // Comes last because it reads nearly everything set up above: the server, folder and root
        // through config(), then m_files and m_shell.
        makeUpdater();
    }

    static qint64 treeSize(const QString &root)
    {
        qint64 total = 0;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Rounds each file up to whole blocks of 4096 bytes, as it takes up on a volume: 1
            // byte counts as 4096, 4096 stay 4096, 4097 become 8192, and an empty file counts as
            // 0.
            total += (it.fileInfo().size() + 4095) / 4096 * 4096;
        }
        return total;
    }

    void cleanup()
    {
        // The updater goes first, while the server and the folders it works with still exist; the
        // environment, made first, goes last.
        m_updater.reset();
        m_server.reset();
        m_work.reset();
        m_env.reset();
    }

    void realUpdateFromAToB()
    {
        const QString tree = realTree(kNewVersion);
        QVERIFY(!tree.isEmpty());
        // Taken from the tree before it is packed. Comparing it with m_root at the end covers
        // packing, download, unpacking, copying and swapping in one step.
        const QByteArray newDigest = treeDigest(tree);
        publish(pack(tree, kNewVersion), kNewVersion, &m_key);
        QList<std::optional<double>> fractions;
        connect(m_updater->progress(), &UpdateProgress::changed, this, [&] { fractions.append(m_updater->progress()->fraction()); });

        // This one call runs the whole flow: the alert is answered with Update Now, and the task
        // ends when the installation has. The lambda connected above refers to a local list, so it
        // is disconnected straight afterwards.
        QCOMPARE(QCoro::waitFor(m_updater->check()), CheckOutcome::UpdateAvailable);
        disconnect(m_updater->progress(), nullptr, this, nullptr);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().kind, Alert::Kind::UpdateAvailable);
        QCOMPARE(m_alerts.first().message, QStringLiteral("Tavrin 9.0.0 is available"));
        QCOMPARE(m_alerts.first().buttons, QStringList({QStringLiteral("Update Now"), QStringLiteral("Later")}));
        QCOMPARE(m_updater->lastInstallOutcome(), std::optional(InstallOutcome::Relaunching));
        QCOMPARE(m_terminated, 1);
        QCOMPARE(m_progressShown, 1);
        // After a success the progress window stays open, because the process is about to quit.
        // The failure tests expect it to be closed once.
        QCOMPARE(m_progressClosed, 0);
        // The bar fills to 1.0 during the download. The last change then leaves it without a
        // value, as the installing phase reports no fraction.
        QVERIFY(fractions.contains(std::optional(1.0)));
        QCOMPARE(fractions.last(), std::optional<double>());
        QCOMPARE(m_updater->progress()->title(), UpdateTexts::installing());

        // The new tree is in place, the old one waits beside it until the new one runs.
        QCOMPARE(InstallTree::readMetadata(m_root)->version, kNewVersion);
        QCOMPARE(treeDigest(m_root), newDigest);
        QCOMPARE(treeDigest(InstallTree::previousPath(m_root)), m_rootDigest);

        // B starts a second later through the helper, from the same place.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(relaunchOutput()).contains("Release page"), 30000);
        QVERIFY2(m_sinceTerminate.elapsed() >= 1000, "the new version started before the old one had a second to quit");
        const QString said = QString::fromUtf8(readAll(relaunchOutput()));
        QVERIFY2(said.contains(QStringLiteral("Tavrin 9.0.0")), qPrintable(said));
        // The path holds quotes, spaces and "$HOME". Finding it unchanged in the output shows that
        // it reached the new process without being split or expanded on the way.
        QVERIFY2(said.contains(QStringLiteral("Installed in ") + m_root), qPrintable(said));

        // Stands for the clean-up by the new version once it runs: the previous tree goes and the
        // installed one stays.
        m_updater->removeLeftovers();
        QVERIFY(!QFileInfo::exists(InstallTree::previousPath(m_root)));
        QCOMPARE(InstallTree::readMetadata(m_root)->version, kNewVersion);
    }

    /// The output of scripts/release.sh, when TAVRIN_RELEASE_DIR and TAVRIN_RELEASE_PUBLIC_KEY
    /// name it: its latest.json and tarball served, installed over this build's tree, and the
    /// relaunched binary is the released build.
    void releasedTarballInstalls()
    {
        const QString dir = qEnvironmentVariable("TAVRIN_RELEASE_DIR");
        const QString keyFile = qEnvironmentVariable("TAVRIN_RELEASE_PUBLIC_KEY");
        if (dir.isEmpty() || keyFile.isEmpty())
            QSKIP("set TAVRIN_RELEASE_DIR and TAVRIN_RELEASE_PUBLIC_KEY to check a release made by scripts/release.sh");
        const QJsonObject linux = QJsonDocument::fromJson(readAll(dir + QStringLiteral("/latest.json"))).object().value(QStringLiteral("linux")).toObject();
        const QString version = linux.value(QStringLiteral("version")).toString();
        const QString file = linux.value(QStringLiteral("file")).toString();
        QVERIFY(!version.isEmpty());
        // The manifest is served with the very bytes of the release, so its size, digest and
        // signature are tested as they were published and not as this test would write them.
        m_server->routeJson(ReleaseServer::manifestPath(), readAll(dir + QStringLiteral("/latest.json")));
        FakeHttpServer::Reply tarball;
        tarball.body = readAll(dir + QLatin1Char('/') + file);
        m_server->route(QStringLiteral("/site/download/linux/") + file, tarball);
        Config c = config();
        // The archive was signed outside this test, so m_key cannot verify it and the release's
        // public key takes its place.
        c.publicKey = readAll(keyFile);
        m_updater->setConfig(c);
        Shell s = m_updater->shell();
        // With this argument the output is the bare version, which allows an exact comparison
        // below. The rest of the shell is copied, so the output still goes to the file that is
        // polled.
        s.relaunchArguments = {QStringLiteral("--version")};
        m_updater->setShell(s);

        QCOMPARE(QCoro::waitFor(m_updater->check()), CheckOutcome::UpdateAvailable);
        QCOMPARE(m_updater->lastInstallOutcome(), std::optional(InstallOutcome::Relaunching));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(relaunchOutput()).trimmed(), version.toUtf8(), 30000);
    }

    void gitHubFallbackWithSignatureAsset()
    {
        // Nothing is published here, so the server has no manifest to give. The updater has to
        // turn to the GitHub address, and the signature is a separate file that it fetches itself.
        const QString archive = pack(lightTree(kNewVersion), kNewVersion);
        const QByteArray signature = m_key.sign(archive, QStringLiteral("version:9.0.0"));
        FakeHttpServer::Reply file;
        file.body = readAll(archive);
        m_server->route(QStringLiteral("/gh/") + kFile, file);
        FakeHttpServer::Reply sig;
        sig.body = signature;
        m_server->route(QStringLiteral("/gh/") + kFile + QStringLiteral(".minisig"), sig);
        const QByteArray base = m_server->url(QStringLiteral("/gh/")).toString().toUtf8();
        // The signature is listed before the archive and its name begins with the archive's name.
        // Taking the first asset, or matching by the start of the name, would pick the wrong one.
        m_server->routeJson(QStringLiteral("/api/repos/owner/tavrin/releases/latest"),
                            "{\"tag_name\":\"v9.0.0\",\"assets\":[{\"name\":\"" + kFile.toUtf8() + ".minisig\",\"browser_download_url\":\"" + base
                                + kFile.toUtf8() + ".minisig\"},{\"name\":\"" + kFile.toUtf8() + "\",\"browser_download_url\":\"" + base
                                + kFile.toUtf8() + "\",\"size\":" + QByteArray::number(file.body.size()) + "}]}");

        QCOMPARE(QCoro::waitFor(m_updater->check()), CheckOutcome::UpdateAvailable);
        QCOMPARE(m_updater->lastInstallOutcome(), std::optional(InstallOutcome::Relaunching));
        QCOMPARE(InstallTree::readMetadata(m_root)->version, kNewVersion);
        const QStringList paths = m_server->requestedPaths();
        // The release server is asked first; GitHub comes after it has failed to answer with a
        // manifest.
        QCOMPARE(paths.first(), ReleaseServer::manifestPath());
        QVERIFY(paths.contains(QStringLiteral("/api/repos/owner/tavrin/releases/latest")));
        QVERIFY(paths.contains(QStringLiteral("/gh/") + kFile + QStringLiteral(".minisig")));
    }

    void downloadFallsBackToTheSecondAddress()
    {
        const Published p = publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key);
        // The first address delivers half the file: a size mismatch after the bar moved.
        FakeHttpServer::Reply half;
        // Replaces the first address alone. The manifest still gives the full size, and the second
        // address still delivers the whole file.
        half.body = p.bytes.left(p.bytes.size() / 2);
        m_server->route(ReleaseServer::downloadPath(kFile), half);
        const QString fallback = fallbackPath();
        QList<std::optional<double>> fractions;
        connect(m_updater->progress(), &UpdateProgress::changed, this, [&] { fractions.append(m_updater->progress()->fraction()); });
        const std::optional<Release> release = manifestRelease();
        QVERIFY(release);
        QCOMPARE(QCoro::waitFor(m_updater->install(*release)), InstallOutcome::Relaunching);
        disconnect(m_updater->progress(), nullptr, this, nullptr);
        const QStringList paths = m_server->requestedPaths();
        QVERIFY(paths.indexOf(ReleaseServer::downloadPath(kFile)) < paths.indexOf(fallback));
        // The bar went back to the start for the second address, then filled.
        const qsizetype reset = fractions.lastIndexOf(std::optional(0.0));
        QVERIFY(reset > 0);
        QVERIFY(fractions.mid(0, reset).contains(std::optional(1.0)));
        QVERIFY(fractions.mid(reset).contains(std::optional(1.0)));
    }

    void upperCaseDigestMatches()
    {
        // The tree packed for the digest is a second one, not the one served. The manifest's size
        // and signature fit the served archive, so the digest is the field at odds with it.
        const Published p = publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key,
                                    {{QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(readAll(pack(lightTree(kNewVersion), kNewVersion)), QCryptographicHash::Sha256).toHex())}});
        Q_UNUSED(p);
        // The digest above is of another archive: refused. Now the right one in upper case.
        std::optional<Release> release = manifestRelease();
        QVERIFY(release);
        QCOMPARE(QCoro::waitFor(m_updater->install(*release)), InstallOutcome::Failed);
        makeUpdater();
        // Changes the release held here and not the manifest. The server sends the same bytes as
        // before, so the outcome turns on the digest alone.
        release->sha256 = QString::fromLatin1(QCryptographicHash::hash(p.bytes, QCryptographicHash::Sha256).toHex()).toUpper();
        QCOMPARE(QCoro::waitFor(m_updater->install(*release)), InstallOutcome::Relaunching);
    }

    void failures_data()
    {
        // `kind` selects the branch in failures() and has to match the text compared there
        // exactly. An unknown kind would build a good release, and the row would then fail because
        // the installation succeeds.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString download = UpdateTexts::downloadFailed();
        const QString incomplete = UpdateTexts::packageIncomplete();
        const QString signature = UpdateTexts::signatureFailed();
        QTest::newRow("archive missing at both addresses") << "404" << download;
        QTest::newRow("size differs") << "size" << UpdateTexts::sizeMismatch();
        QTest::newRow("digest differs") << "digest" << UpdateTexts::digestMismatch();
        QTest::newRow("no signature") << "no signature" << UpdateTexts::noSignature();
        QTest::newRow("signed with another key") << "other key" << signature;
        QTest::newRow("signed for another version") << "comment version" << signature;
        QTest::newRow("archive changed after signing") << "tampered" << signature;
        QTest::newRow("no update key in this build") << "no key" << UpdateTexts::noUpdateKey();
        // From this row on the archives are properly signed with m_key, and size and digest fit.
        // The refusal has to come from looking at what is inside.
        QTest::newRow("another application id") << "app id" << incomplete;
        QTest::newRow("version text differs (9.0 for 9.0.0)") << "short version" << incomplete;
        QTest::newRow("no binary") << "no binary" << incomplete;
        QTest::newRow("two top-level folders") << "two tops" << incomplete;
        QTest::newRow("hostile: absolute path") << "absolute" << incomplete;
        QTest::newRow("hostile: dot-dot") << "dotdot" << incomplete;
        QTest::newRow("hostile: link leaving the folder") << "link" << incomplete;
        QTest::newRow("hostile: hard link") << "hardlink" << incomplete;
        QTest::newRow("hostile: device file") << "device" << incomplete;
        QTest::newRow("hostile: set-uid binary") << "setuid" << incomplete;
        QTest::newRow("hostile: beyond the size bound") << "huge" << incomplete;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // A release already known before the attempt. Its values are unlike those served, so the
        // check at the end can tell that a failed installation kept it as it was.
        Release before;
        before.version = QStringLiteral("8.0.0");
        before.archive = QUrl(QStringLiteral("https://x.example/a.tar.gz"));
        m_updater->setAvailable(before);

        const QString top = QStringLiteral("tavrin-9.0.0-linux-x86_64");
        const QByteArray metadata = QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(BuildConfig::appId)},
                                                              {QStringLiteral("version"), kNewVersion}}).toJson();
        // The smallest tree that should pass: matching metadata and a binary that ends with status
        // 0. With one entry added to it, that entry is the reason for a refusal.
        const QList<ArchiveEntry> good{{Kind::Directory, top, {}, {}, 0755},
                                       {Kind::Directory, top + QStringLiteral("/bin"), {}, {}, 0755},
                                       {Kind::File, top + QStringLiteral("/bin/tavrin"), "#!/bin/sh\nexit 0\n", {}, 0755},
                                       {Kind::Directory, top + QStringLiteral("/share"), {}, {}, 0755},
                                       {Kind::Directory, top + QStringLiteral("/share/tavrin"), {}, {}, 0755},
                                       {Kind::File, top + QStringLiteral("/share/tavrin/release.json"), metadata, {}, 0644}};
        // The extra entry follows the good ones, so an extraction that stops there may already
        // have written files. verifyNoLeftovers() checks that these go too.
        auto hostile = [&](const ArchiveEntry &extra) {
            const QString archive = m_work->filePath(QStringLiteral("hostile.tar.gz"));
            QList<ArchiveEntry> entries = good;
            entries.append(extra);
            writeArchive(archive, entries);
            return archive;
        };
        QString archive;
        QJsonObject extra;
        const MinisignKey *signer = &m_key;
        QString commentVersion;
        if (kind == QLatin1String("app id"))
            archive = pack(lightTree(kNewVersion, QStringLiteral("org.example.Other")), kNewVersion);
        else if (kind == QLatin1String("short version"))
            archive = pack(lightTree(QStringLiteral("9.0")), kNewVersion);
        else if (kind == QLatin1String("no binary")) {
            const QString tree = lightTree(kNewVersion);
            QFile::remove(tree + QStringLiteral("/bin/tavrin"));
            archive = pack(tree, kNewVersion);
        } else if (kind == QLatin1String("two tops")) {
            archive = m_work->filePath(QStringLiteral("two.tar.gz"));
            QList<ArchiveEntry> entries = good;
            entries.append({Kind::Directory, QStringLiteral("second"), {}, {}, 0755});
            writeArchive(archive, entries);
        } else if (kind == QLatin1String("absolute"))
            archive = hostile({Kind::File, m_work->filePath(QStringLiteral("escaped")), "x", {}, 0644});
        else if (kind == QLatin1String("dotdot"))
            archive = hostile({Kind::File, top + QStringLiteral("/../../escaped"), "x", {}, 0644});
        else if (kind == QLatin1String("link"))
            archive = hostile({Kind::Symlink, top + QStringLiteral("/share/home"), {}, QStringLiteral("../../../.."), 0777});
        else if (kind == QLatin1String("hardlink"))
            archive = hostile({Kind::Hardlink, top + QStringLiteral("/bin/copy"), {}, top + QStringLiteral("/bin/tavrin"), 0755});
        else if (kind == QLatin1String("device"))
            archive = hostile({Kind::CharDevice, top + QStringLiteral("/share/null"), {}, {}, 0666});
        else if (kind == QLatin1String("setuid"))
            archive = hostile({Kind::File, top + QStringLiteral("/bin/helper"), "#!/bin/sh\n", {}, 04755});
        else if (kind == QLatin1String("huge")) {
            archive = m_work->filePath(QStringLiteral("huge.tar.gz"));
            // Declares 1 << 40 bytes, that is 1099511627776 or one tebibyte, in the header without
            // supplying them. The archive stays small while its stated size is beyond the bound.
            writeHeaderOnlyArchive(archive, top + QStringLiteral("/share/huge"), qint64(1) << 40);
        } else
            archive = pack(lightTree(kNewVersion), kNewVersion);

        // These rows have a good archive and get a wrong statement about it, in the manifest or by
        // the signer. The size is off by a single byte, the smallest difference there can be.
        if (kind == QLatin1String("size"))
            extra.insert(QStringLiteral("size"), QFileInfo(archive).size() + 1);
        else if (kind == QLatin1String("digest"))
            extra.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('0')));
        else if (kind == QLatin1String("no signature"))
            signer = nullptr;
        else if (kind == QLatin1String("other key"))
            signer = &m_otherKey;
        else if (kind == QLatin1String("comment version"))
            commentVersion = QStringLiteral("8.9.9");
        const Published p = publish(archive, kNewVersion, signer, extra, commentVersion);
        if (kind == QLatin1String("404")) {
            // Removes both addresses after publishing. The manifest still names the archive, so
            // the release is found and it is the download that fails.
            m_server->unroute(ReleaseServer::downloadPath(kFile));
            m_server->unroute(fallbackPath());
        }
        if (kind == QLatin1String("tampered")) {
            QByteArray changed = p.bytes;
            // Flips one bit in the middle of the archive: 0x41 would become 0x61. The length stays
            // the same.
            changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x20);
            const QString tampered = m_work->filePath(QStringLiteral("tampered.tar.gz"));
            writeAll(tampered, changed);
            // Publishing the changed file again makes size and digest fit it, so those checks
            // pass. The signature is carried over from the original bytes, which leaves it alone
            // to reveal the change.
            publish(tampered, kNewVersion, nullptr, {{QStringLiteral("signature"), QString::fromUtf8(p.signature)}});
        }
        if (kind == QLatin1String("no key")) {
            Config c = config();
            c.publicKey.clear();
            m_updater->setConfig(c);
        }

        const std::optional<Release> release = manifestRelease();
        QVERIFY(release);
        QCOMPARE(QCoro::waitFor(m_updater->install(*release)), InstallOutcome::Failed);
        // One alert for each failure, even where two addresses were tried. The reason shown is the
        // row's message inside the general note.
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().kind, Alert::Kind::InstallFailed);
        QCOMPARE(m_alerts.first().message, QStringLiteral("The update didn't finish"));
        QCOMPARE(m_alerts.first().informative, L::updateFailedNote(message));
        QCOMPARE(m_alerts.first().buttons, QStringList({QStringLiteral("Open Releases"), QStringLiteral("OK")}));
        QCOMPARE(m_progressClosed, 1);
        QCOMPARE(m_terminated, 0);
        QVERIFY(!m_updater->installing());
        // A failed installation must not forget or replace the release that was on offer before
        // it.
        QCOMPARE(m_updater->available(), std::optional(before));
        // The row with an absolute path names exactly this file, so its existence would mean that
        // the extraction wrote outside its folder.
        QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("escaped"))));
        verifyUntouched();
        verifyNoLeftovers();
    }

    void downloadFolderCannotBeMade()
    {
        publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key);
        Config c = config();
        c.tempDir = m_work->filePath(QStringLiteral("a-file"));
        // A plain file stands where the temporary folder should be. No folder can be made beneath
        // it, not even by root, whom missing permissions would not stop.
        QVERIFY(writeAll(c.tempDir, "not a folder"));
        m_updater->setConfig(c);
        QCOMPARE(QCoro::waitFor(m_updater->install(*manifestRelease())), InstallOutcome::Failed);
        // The system's own words; the second address is not tried.
        QVERIFY2(m_updater->lastFailure().startsWith(QStringLiteral("Cannot create the folder ")), qPrintable(m_updater->lastFailure()));
        QCOMPARE(lastAlertInformative(), L::updateFailedNote(m_updater->lastFailure()));
        QCOMPARE(m_server->count(fallbackPath()), 0);
        QCOMPARE(m_server->count(ReleaseServer::downloadPath(kFile)), 0);
        verifyUntouched();
    }

    void failureAlertOpensTheReleasePage()
    {
        publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, nullptr);
        // Button 0 of this alert is Open Releases; the default from init() would press OK and open
        // nothing.
        m_answers[int(Alert::Kind::InstallFailed)] = 0;
        QCOMPARE(QCoro::waitFor(m_updater->install(*manifestRelease())), InstallOutcome::Failed);
        QCOMPARE(m_opened, QList<QUrl>{m_updater->config().releasesURL()});
        QCOMPARE(m_updater->config().releasesURL().toString(), m_server->url(QStringLiteral("/owner/tavrin/releases/latest")).toString());
    }

    void interruptedInstallLeavesTheOldCopy_data()
    {
        QTest::addColumn<Step>("step");
        // True turns the exchange off, so the trees are swapped by two moves. The steps around the
        // swap appear in both forms, because each has to be undone in its own way.
        QTest::addColumn<bool>("twoMoves");
        QTest::addColumn<QString>("message");
        const QString incomplete = UpdateTexts::packageIncomplete();
        const QString replace = UpdateTexts::cannotReplace();
        QTest::newRow("extracting") << Step::Extract << false << incomplete;
        QTest::newRow("checking the extracted tree") << Step::VerifyExtracted << false << incomplete;
        QTest::newRow("copying beside the installed tree") << Step::Stage << false << replace;
        QTest::newRow("checking the copy") << Step::VerifyStaged << false << incomplete;
        QTest::newRow("moving the old tree aside") << Step::SwapAside << false << replace;
        QTest::newRow("exchanging the trees") << Step::SwapIn << false << replace;
        QTest::newRow("moving the new tree in (two moves)") << Step::SwapIn << true << replace;
        QTest::newRow("new tree does not start") << Step::StartCheck << false << incomplete;
        QTest::newRow("new tree does not start (two moves)") << Step::StartCheck << true << incomplete;
    }

    void interruptedInstallLeavesTheOldCopy()
    {
        QFETCH(Step, step);
        QFETCH(bool, twoMoves);
        QFETCH(QString, message);
        publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key);
        // The updater already exists at this point. The setting reaches it through the shared
        // m_files, and it is atomic because the worker thread reads it.
        m_files->failing = step;
        m_files->canExchange = !twoMoves;
        QCOMPARE(QCoro::waitFor(m_updater->install(*manifestRelease())), InstallOutcome::Failed);
        QCOMPARE(lastAlertInformative(), L::updateFailedNote(message));
        verifyUntouched();
        QVERIFY(!QFileInfo::exists(InstallTree::previousPath(m_root)));
        verifyNoLeftovers();

        // The same release installs once nothing is in the way.
        m_files->failing = Step::None;
        m_alerts.clear();
        // canExchange keeps the value of the row, so the rows with two moves also complete a good
        // installation that way. The new updater starts without the state of the failed attempt.
        makeUpdater();
        QCOMPARE(QCoro::waitFor(m_updater->install(*manifestRelease())), InstallOutcome::Relaunching);
        QCOMPARE(InstallTree::readMetadata(m_root)->version, kNewVersion);
    }

    void cancelDuringTheDownload()
    {
        const Published p = publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key);
        FakeHttpServer::Reply slow;
        slow.body = p.bytes;
        // The server stops after a third of the file, so the download is still under way when it
        // is cancelled, however fast the machine is.
        slow.stallAfter = p.bytes.size() / 3;
        m_server->route(ReleaseServer::downloadPath(kFile), slow);
        const QString fallback = fallbackPath();
        const std::optional<Release> release = manifestRelease();
        QVERIFY(release);

        // The coroutine starts running when it is called and goes on while the event loop turns
        // below. It is awaited only after the cancellation, so the state in between can be
        // examined.
        QCoro::Task<InstallOutcome> task = m_updater->install(*release);
        // Before the first bytes arrive there may be no fraction at all; value_or(0) lets the wait
        // treat that like an empty bar.
        QTRY_VERIFY_WITH_TIMEOUT(m_updater->progress()->fraction().value_or(0) > 0, 20000);
        QVERIFY(m_updater->downloading());
        // What is downloaded is the user's alone while it waits.
        const QStringList folders = QDir(m_updater->config().temporaryDirectory()).entryList({QStringLiteral("tavrin-update-*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        const QString folder = m_updater->config().temporaryDirectory() + QLatin1Char('/') + folders.first();
        // In Qt's permission flags 0x0070 is the group and 0x0007 everyone else. A folder of mode
        // 0700 sets bits in 0x7700 alone, so masked with 0x0077 it gives none.
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(folder + QStringLiteral("/Tavrin.tar.gz.part")) & 0x0077, QFileDevice::Permissions());
        // A second request while this one runs returns at once.
        QCOMPARE(QCoro::waitFor(m_updater->install(*release)), InstallOutcome::AlreadyRunning);
        m_updater->cancelDownload();
        // The task can be moved but not copied, hence std::move. Cancelling is the user's own
        // choice: no alert follows, and the second address is not asked.
        QCOMPARE(QCoro::waitFor(std::move(task)), InstallOutcome::Cancelled);
        QVERIFY(m_alerts.isEmpty());
        QCOMPARE(m_progressClosed, 1);
        QCOMPARE(m_server->count(fallback), 0);
        QVERIFY(!m_updater->installing());
        verifyUntouched();
        verifyNoLeftovers();
    }

    void fullDisks_data()
    {
        QTest::addColumn<QString>("where");   ///< "temporary" or "install"
        QTest::addColumn<bool>("sizeKnown"); ///< whether the manifest gives the size
        QTest::addColumn<int>("spare");      ///< bytes left free beyond the archive's size
        // With 100000 bytes fewer than the archive needs, the download itself cannot fit. With
        // 60000 bytes more, two rows below, it fits and the space runs out while unpacking.
        QTest::newRow("temporary folder full, size published") << "temporary" << true << -100000;
        QTest::newRow("temporary folder full, no size published") << "temporary" << false << -100000;
        QTest::newRow("temporary folder fills while unpacking") << "temporary" << true << 60000;
        QTest::newRow("install location full") << "install" << true << 0;
    }

    void fullDisks()
    {
        QFETCH(QString, where);
        QFETCH(bool, sizeKnown);
        QFETCH(int, spare);
        const QString archive = pack(lightTree(kNewVersion), kNewVersion);
        const qint64 archiveSize = QFileInfo(archive).size();
        QJsonObject extra;
        // A null value takes the place of the size, so the updater cannot learn from the manifest
        // how much room it needs.
        if (!sizeKnown)
            extra.insert(QStringLiteral("size"), QJsonValue());
        publish(archive, kNewVersion, &m_key, extra);

        std::unique_ptr<SmallVolume> volume;
        QString full;
        if (where == QLatin1String("temporary")) {
            // The volume has 4 << 20 bytes, or 4 MiB. fillLeaving() then takes up the rest, so the
            // free space depends on the archive and not on the machine's disk.
            volume = std::make_unique<SmallVolume>(m_work->filePath(QStringLiteral("small-tmp")), 4 << 20);
            if (!volume->isMounted())
                QSKIP("mounting a small tmpfs needs root");
            QVERIFY(volume->fillLeaving(archiveSize + spare));
            Config c = config();
            c.tempDir = volume->path();
            m_updater->setConfig(c);
            full = volume->path();
        } else {
            // The installed tree on a volume with room for it and little more.
            const qint64 treeBytes = treeSize(m_root);
            // Room for the installed tree in whole blocks and 8 MiB more, for what treeSize()
            // leaves out, such as folders. Most of that is filled again once the tree has been
            // copied.
            volume = std::make_unique<SmallVolume>(m_work->filePath(QStringLiteral("small-apps")), treeBytes + (8 << 20));
            if (!volume->isMounted())
                QSKIP("mounting a small tmpfs needs root");
            m_root = volume->path() + QStringLiteral("/tavrin");
            QVERIFY(!InstallTree::copyTree(m_template, m_root));
            // m_root now lies on the volume, so the digest has to be taken again, and the updater
            // needs a new configuration to follow it.
            m_rootDigest = treeDigest(m_root);
            QVERIFY(volume->fillLeaving(100000));
            m_updater->setConfig(config());
            full = volume->path();
        }
        // Measured after the setup and before the attempt. The same number afterwards shows that
        // the failed installation gave back all it had written.
        const qint64 freeBefore = volume->freeBytes();

        QCOMPARE(QCoro::waitFor(m_updater->install(*manifestRelease())), InstallOutcome::Failed);
        QCOMPARE(lastAlertInformative(), L::updateFailedNote(UpdateTexts::noSpace(full)));
        // Another address would not make room: not tried.
        QCOMPARE(m_server->count(fallbackPath()), 0);
        verifyUntouched();
        verifyNoLeftovers();
        QCOMPARE(volume->freeBytes(), freeBefore);
        // The volume goes when this function returns, while the updater lives on until cleanup().
        // This takes its temporary folder off the volume first.
        m_updater->setConfig(config());
    }

    void copyThatCannotReplaceItselfIsSentToTheReleasePage()
    {
        publish(pack(lightTree(kNewVersion), kNewVersion), kNewVersion, &m_key);
        // A binary outside an installed tree (as in a build folder).
        QFile::remove(m_root + QLatin1Char('/') + QLatin1String(InstallTree::kMetadataPath));
        // Removing the metadata changed the tree, so the digest from init() no longer describes
        // it.
        m_rootDigest = treeDigest(m_root);
        QCOMPARE(InstallTree::replaceability(m_root), InstallTree::Replaceable::NotInstalled);
        m_answers[int(Alert::Kind::ReleasePageOnly)] = 0;
        // The outcome is still UpdateAvailable: there is a newer release, although this copy can
        // do no more than point to its page.
        QCOMPARE(QCoro::waitFor(m_updater->check()), CheckOutcome::UpdateAvailable);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().kind, Alert::Kind::ReleasePageOnly);
        QCOMPARE(m_alerts.first().buttons, QStringList({QStringLiteral("Open Releases"), QStringLiteral("Later")}));
        QCOMPARE(m_opened, QList<QUrl>{m_updater->config().releasesURL()});
        QCOMPARE(m_server->count(ReleaseServer::downloadPath(kFile)), 0);
        QCOMPARE(treeDigest(m_root), m_rootDigest);

        // The tray's install item goes the same way: one alert, nothing downloaded.
        QCOMPARE(QCoro::waitFor(m_updater->install(*m_updater->available())), InstallOutcome::Failed);
        QCOMPARE(lastAlertInformative(), L::updateFailedNote(UpdateTexts::cannotReplace()));
        QCOMPARE(m_server->count(ReleaseServer::downloadPath(kFile)), 0);
    }

    void userCheck_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<int>("apiStatus");
        QTest::addColumn<QByteArray>("api");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("alert");
        // Takes the version from the build, so this row stays the case of equal versions when the
        // project's version changes.
        const QByteArray current = QByteArray("{\"linux\":{\"version\":\"") + BuildConfig::version + "\",\"file\":\"t.tar.gz\"}}";
        // An empty manifest means that none is served, so the check moves on to the GitHub
        // address. Status 500 there leaves it without an answer from either place.
        QTest::newRow("offline") << QByteArray() << 500 << QByteArray() << int(CheckOutcome::Failed) << int(Alert::Kind::CheckFailed);
        QTest::newRow("running version is current") << current << 500 << QByteArray() << int(CheckOutcome::UpToDate) << int(Alert::Kind::UpToDate);
        QTest::newRow("older release") << QByteArray("{\"linux\":{\"version\":\"0.0.1\",\"file\":\"t.tar.gz\"}}") << 500 << QByteArray()
                                       << int(CheckOutcome::UpToDate) << int(Alert::Kind::UpToDate);
        // The tag is far newer, but without an archive there is nothing to install, so the user is
        // told that the copy is up to date.
        QTest::newRow("GitHub without an archive") << QByteArray() << 200 << QByteArray("{\"tag_name\":\"v99\",\"assets\":[]}")
                                                   << int(CheckOutcome::UpToDate) << int(Alert::Kind::UpToDate);
    }

    void userCheck()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(int, apiStatus);
        QFETCH(QByteArray, api);
        QFETCH(int, outcome);
        QFETCH(int, alert);
        // Left over from an earlier check. A failed check says nothing about it and must keep it;
        // an answer without a newer release must clear it, and the install item's title with it.
        Release known;
        known.version = QStringLiteral("50.0");
        known.archive = QUrl(QStringLiteral("https://x.example/a.tar.gz"));
        m_updater->setAvailable(known);
        if (!manifest.isEmpty())
            m_server->routeJson(ReleaseServer::manifestPath(), manifest);
        m_server->routeJson(QStringLiteral("/api/repos/owner/tavrin/releases/latest"), api, apiStatus);
        m_answers[int(Alert::Kind::CheckFailed)] = 0;
        QCOMPARE(int(QCoro::waitFor(m_updater->check())), outcome);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(int(m_alerts.first().kind), alert);
        if (alert == int(Alert::Kind::CheckFailed)) {
            QCOMPARE(m_alerts.first().message, QStringLiteral("Couldn't check for updates"));
            QCOMPARE(m_opened, QList<QUrl>{m_updater->config().releasesURL()});
            QCOMPARE(m_updater->available(), std::optional(known));
        } else {
            QCOMPARE(m_alerts.first().message, L::upToDate(m_updater->currentVersion()));
            QCOMPARE(m_alerts.first().buttons, QStringList{QStringLiteral("OK")});
            QCOMPARE(m_updater->available(), std::nullopt);
            QVERIFY(m_updater->installMenuTitle().isEmpty());
        }
    }

    void oldDownloadsGoAtLaunch()
    {
        const QString tmp = m_updater->config().temporaryDirectory();
        // Each folder has a file in a subfolder, so removing it takes more than deleting an empty
        // folder. The third name lacks the updater's prefix and has to survive.
        for (const QString &name : {QStringLiteral("tavrin-update-A"), QStringLiteral("tavrin-update-B"), QStringLiteral("unrelated")}) {
            QDir().mkpath(tmp + QLatin1Char('/') + name + QStringLiteral("/inner"));
            writeAll(tmp + QLatin1Char('/') + name + QStringLiteral("/inner/f"), "x");
        }
        // The path comes from InstallTree itself, as a copy of version 7.0 left beside the tree by
        // an interrupted installation would be named.
        const QString staleStage = InstallTree::stagedPath(m_root, QStringLiteral("7.0"));
        QDir().mkpath(staleStage);
        // Starts with ".tavrin-" like the names verifyNoLeftovers() looks for, yet it belongs to
        // someone else. Clearing everything with that prefix would delete it.
        const QString notes = QFileInfo(m_root).absolutePath() + QStringLiteral("/.tavrin-notes");
        QDir().mkpath(notes);
        m_updater->removeLeftovers();
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("unrelated")});
        QVERIFY(!QFileInfo::exists(staleStage));
        QVERIFY(QFileInfo::exists(notes));
        verifyUntouched();
    }
};

// Runs the tests on a QCoreApplication, which gives the coroutines and network replies their event
// loop without needing a display. The moc file is included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
