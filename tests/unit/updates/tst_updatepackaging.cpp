/*
 * Builds what users install and checks the result. initTestCase() installs the build into a
 * temporary prefix, which the tree tests inspect, copy elsewhere and run. The package tests call
 * cpack() on the same build directory and share the folder m_packages, where debFile() finds the
 * Debian package. The last test installs that package on the machine itself and removes it again,
 * so it runs as root and where no tavrin package is present. The rest stays in a QTemporaryDir
 * that is deleted with the test object.
 */
#include "updatetesthelpers.h"

#include "updates/archiveextract.h"
#include "updates/installtree.h"

#include <buildconfig.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Taken from the build configuration, so the expected names and versions follow the build and need
// no edit for a release.
const QString kAppId = QString::fromUtf8(BuildConfig::appId);
const QString kVersion = QString::fromUtf8(BuildConfig::version);

// Serves both as the tarball's name without its ending and as the name of the single folder inside
// it.
QString archiveName()
{
    return QStringLiteral("tavrin-%1-linux-x86_64").arg(kVersion);
}

} // namespace

/// The install tree, the release tarball and the .deb, made by the build's own rules.
class TestUpdatePackaging final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both paths lie inside m_dir and are empty until initTestCase() sets them.
    QString m_prefix;
    QString m_packages;

    // Returns the tool's output, or a null string when it failed, which is why callers test
    // isNull(). The CPackConfig.cmake in the build directory decides what goes in; -B sends the
    // packages to m_packages instead of the build directory.
    QString cpack(const QString &generator)
    {
        QString output;
        const int code = runQuietly(QStringLiteral(TAVRIN_CPACK), {QStringLiteral("-G"), generator, QStringLiteral("-B"), m_packages,
                                                                   QStringLiteral("--config"), QStringLiteral(TAVRIN_BUILD_DIR "/CPackConfig.cmake")},
                                    &output, 240000);
        // The caller sees just a null string, so the reason for the failure has to be printed
        // here.
        if (code != 0)
            qWarning("%s", qPrintable(output));
        return code == 0 ? output : QString();
    }

    QString debFile() const
    {
        const QStringList debs = QDir(m_packages).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Insists on exactly one package. None, a folder that doesn't exist yet, or two candidates
        // all give an empty string, so a test can't pick up the wrong file by chance.
        return debs.size() == 1 ? m_packages + QLatin1Char('/') + debs.first() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_prefix = m_dir.filePath(QStringLiteral("prefix"));
        m_packages = m_dir.filePath(QStringLiteral("packages"));
        QString output;
        // The other tests rely on this tree. If the install fails, Qt Test skips them.
        QCOMPARE(runQuietly(QStringLiteral(TAVRIN_CMAKE), {QStringLiteral("--install"), QStringLiteral(TAVRIN_BUILD_DIR), QStringLiteral("--prefix"), m_prefix},
                            &output, 120000),
                 0);
    }

    void installTreeHasEverything_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("binary") << "bin/tavrin";
        QTest::newRow("relaunch helper") << "libexec/tavrin/tavrin-relaunch";
        QTest::newRow("clipboard keeper, X11") << "libexec/tavrin/tavrin-clipboard";
        QTest::newRow("clipboard keeper, Wayland") << "libexec/tavrin/tavrin-wl-clipboard";
        QTest::newRow("metadata") << "share/tavrin/release.json";
        for (const char *prompt : {"read", "rewrite_base", "translate"})
            QTest::addRow("prompt %s", prompt) << QStringLiteral("share/tavrin/prompts/%1.md").arg(QLatin1String(prompt));
        QTest::newRow("desktop file") << QStringLiteral("share/applications/%1.desktop").arg(kAppId);
        QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId);
        QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId);
        QTest::newRow("screenshot") << "share/tavrin/screenshots/card-translate.png";
    }

    void installTreeHasEverything()
    {
        QFETCH(QString, path);
        // isFile() is false for a folder as well as for a missing path, so a directory of the
        // right name doesn't pass.
        QVERIFY2(QFileInfo(m_prefix + QLatin1Char('/') + path).isFile(), qPrintable(path));
    }

    void iconSizesAreRealPictures()
    {
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            // The first arg() fills both places marked %1, so size 48 gives 48x48/apps/ and the
            // second one adds the name.
            const QString path = m_prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QCOMPARE(image.size(), QSize(size, size));
            // A fully transparent picture would pass the checks above, so the centre pixel, (24,
            // 24) for size 48, must be at least partly opaque.
            QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0);
        }
    }

    void metadataNamesThisBuild()
    {
        const std::optional<InstallTree::Metadata> meta = InstallTree::readMetadata(m_prefix);
        QVERIFY(meta);
        QCOMPARE(meta->appId, kAppId);
        QCOMPARE(meta->version, kVersion);
    }

    void desktopFilesValidate()
    {
        QString output;
        QVERIFY2(runQuietly(QStringLiteral("desktop-file-validate"), {m_prefix + QStringLiteral("/share/applications/%1.desktop").arg(kAppId)}, &output) == 0,
                 qPrintable(output));
        // The validator can print warnings and still exit with 0, so silence is required as well.
        QVERIFY2(output.trimmed().isEmpty(), qPrintable(output));
        // Here the exit code alone decides. --no-net keeps the check from depending on a
        // connection.
        QVERIFY2(runQuietly(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                             m_prefix + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(kAppId)},
                            &output)
                     == 0,
                 qPrintable(output));
    }

    void treeIsRelocatable()
    {
        const QString moved = m_dir.filePath(QStringLiteral("elsewhere/tavrin"));
        // copyTree() returns something that tests true on an error, hence the negation.
        QVERIFY(!InstallTree::copyTree(m_prefix, moved));
        QString output;
        QCOMPARE(runQuietly(moved + QStringLiteral("/bin/tavrin"), {QStringLiteral("update"), QStringLiteral("status")}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("Tavrin ") + kVersion), qPrintable(output));
        // The original prefix still exists, so a path fixed at install time would show up here as
        // the old location. The program has to work out its place from where it runs.
        QVERIFY2(output.contains(QStringLiteral("Installed in ") + moved), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Updates: can replace itself")), qPrintable(output));
    }

    void releaseTarballIsAnUpdate()
    {
        QVERIFY(!cpack(QStringLiteral("TGZ")).isNull());
        const QString tarball = m_packages + QLatin1Char('/') + archiveName() + QStringLiteral(".tar.gz");
        QVERIFY2(QFileInfo(tarball).isFile(), qPrintable(QDir(m_packages).entryList().join(QLatin1Char(' '))));
        // The updater takes its own release archive: one folder, a tree carrying our identity.
        const QString out = m_dir.filePath(QStringLiteral("unpacked"));
        QDir().mkpath(out);
        // An empty result means success; an error would be shown by the comparison.
        QCOMPARE(Updates::extractArchive(tarball, out), std::nullopt);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{archiveName()});
        const QString tree = out + QLatin1Char('/') + archiveName();
        QCOMPARE(InstallTree::readMetadata(tree)->version, kVersion);
        QCOMPARE(InstallTree::readMetadata(tree)->appId, kAppId);
        QCOMPARE(runQuietly(tree + QStringLiteral("/bin/tavrin"), {QStringLiteral("--version")}), 0);
        // The executable permission has to survive both packing and unpacking, or the helper
        // couldn't be started after an update.
        QVERIFY(QFileInfo(tree + QLatin1Char('/') + QLatin1String(InstallTree::kRelaunchHelperPath)).isExecutable());
    }

    void debianPackage()
    {
        QVERIFY(!cpack(QStringLiteral("DEB")).isNull());
        const QString deb = debFile();
        QVERIFY2(!deb.isEmpty(), qPrintable(QDir(m_packages).entryList().join(QLatin1Char(' '))));
        QString field;
        // Asked for several fields, dpkg-deb prints each with its name in front, which the checks
        // below rely on. For a single field it prints the bare value.
        QCOMPARE(runQuietly(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Package"), QStringLiteral("Version"),
                                                         QStringLiteral("Architecture"), QStringLiteral("Depends")},
                            &field),
                 0);
        QVERIFY2(field.contains(QStringLiteral("Package: tavrin")), qPrintable(field));
        QVERIFY2(field.contains(QStringLiteral("Version: ") + kVersion), qPrintable(field));
        QVERIFY2(field.contains(QStringLiteral("Architecture: amd64")), qPrintable(field));
        // Names are looked for as parts of the text, so version bounds and longer names such as
        // libarchive13t64 pass too.
        for (const char *dependency : {"qt6-qpa-plugins", "libqt6widgets6", "libqt6network6", "libsodium23", "libarchive13", "libqcoro6core",
                                       "libqt6keychain1", "libc6"}) {
            QVERIFY2(field.contains(QLatin1String(dependency)), qPrintable(QStringLiteral("%1 missing: %2").arg(QLatin1String(dependency), field)));
        }
        QString contents;
        // The listing shows paths starting with "./", and the usr folder proves that the package
        // uses the system prefix and not the temporary one.
        QCOMPARE(runQuietly(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}, &contents), 0);
        for (const QString &path : {QStringLiteral("./usr/bin/tavrin"), QStringLiteral("./usr/libexec/tavrin/tavrin-relaunch"),
                                    QStringLiteral("./usr/libexec/tavrin/tavrin-wl-clipboard"),
                                    QStringLiteral("./usr/share/tavrin/release.json"), QStringLiteral("./usr/share/applications/%1.desktop").arg(kAppId),
                                    QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(kAppId),
                                    QStringLiteral("./usr/share/icons/hicolor/48x48/apps/%1.png").arg(kAppId)}) {
            QVERIFY2(contents.contains(path), qPrintable(path));
        }
    }

    void debianPackageInstallsStartsAndGoes()
    {
        if (geteuid() != 0)
            QSKIP("installing a package needs root");
        // Exit code 0 means dpkg knows a package of this name. Going on could replace a user's own
        // installation and then remove it.
        if (runQuietly(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("tavrin")}) == 0)
            QSKIP("a tavrin package is installed on this machine; not touching it");
        // Reuses the package debianPackage() left behind. Otherwise the comma expression runs
        // cpack() and looks again, so this test also works when run alone.
        const QString deb = debFile().isEmpty() ? (cpack(QStringLiteral("DEB")), debFile()) : debFile();
        QVERIFY(!deb.isEmpty());
        QString output;
        // Waits up to 120 seconds for another package tool to release the lock instead of failing
        // at once.
        const QStringList apt{QStringLiteral("-y"), QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=120")};
        QVERIFY2(runQuietly(QStringLiteral("apt-get"), apt + QStringList{QStringLiteral("install"), QStringLiteral("--no-install-recommends"), deb}, &output, 280000) == 0,
                 qPrintable(output));
        QString version;
        // Results are stored here and checked after the removal. A failing check returns from the
        // function immediately and would leave the package installed.
        const int started = runQuietly(QStringLiteral("/usr/bin/tavrin"), {QStringLiteral("--version")}, &version);
        QString status;
        runQuietly(QStringLiteral("/usr/bin/tavrin"), {QStringLiteral("update"), QStringLiteral("status")}, &status);
        const int removed = runQuietly(QStringLiteral("apt-get"), apt + QStringList{QStringLiteral("remove"), QStringLiteral("tavrin")}, &output, 280000);
        QCOMPARE(started, 0);
        QCOMPARE(version.trimmed(), kVersion);
        // A packaged copy never replaces itself: updates send the user to the release page.
        QVERIFY2(status.contains(QStringLiteral("Updates: installed under /usr")), qPrintable(status));
        QVERIFY2(removed == 0, qPrintable(output));
        // Removal has to take the program file with it, not merely report success.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/tavrin")));
    }
};

QTEST_GUILESS_MAIN(TestUpdatePackaging)
#include "tst_updatepackaging.moc"
