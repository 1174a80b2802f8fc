/*
 * Builds small tar archives in a temporary folder and feeds them to Updates::extractArchive, which
 * answers std::nullopt for success or the ExtractProblem it met. One test unpacks a well-formed
 * tree; the others hand over archives that try to leave the target folder, carry forbidden entry
 * kinds or modes, declare too much data, or are damaged. Each test makes its own QTemporaryDir and
 * creates the target folder before extracting. The table-driven tests pair a _data function, which
 * fills rows, with a function that runs once per row.
 */
#include "updatetesthelpers.h"

#include "updates/archiveextract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Updates::ExtractProblem;
using Kind = ArchiveEntry::Kind;

Q_DECLARE_METATYPE(QList<ArchiveEntry>)

namespace {

// The braces fill ArchiveEntry in the order kind, path, content, link target, mode; modes are
// octal.
ArchiveEntry dir(const QString &path) { return {Kind::Directory, path, {}, {}, 0755}; }
ArchiveEntry file(const QString &path, const QByteArray &content = "x", int mode = 0644) { return {Kind::File, path, content, {}, mode}; }
ArchiveEntry symlink(const QString &path, const QString &target) { return {Kind::Symlink, path, {}, target, 0777}; }

} // namespace

class TestUpdateArchive final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The counterpart of the refusals below: links inside the tree must survive. tavrin/share/up
    // points at ../bin/tavrin, which climbs from share to tavrin and stays inside, so a rule
    // refusing every ".." in a link target would fail here.
    void goodTreeUnpacks()
    {
        QTemporaryDir dirs;
        const QString archive = dirs.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeArchive(archive, {dir(QStringLiteral("tavrin")), dir(QStringLiteral("tavrin/bin")),
                                       file(QStringLiteral("tavrin/bin/tavrin"), "#!/bin/sh\n", 0755),
                                       dir(QStringLiteral("tavrin/share")), file(QStringLiteral("tavrin/share/a.txt"), "alpha"),
                                       symlink(QStringLiteral("tavrin/share/b.txt"), QStringLiteral("a.txt")),
                                       symlink(QStringLiteral("tavrin/share/up"), QStringLiteral("../bin/tavrin"))}));
        const QString out = dirs.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QCOMPARE(Updates::extractArchive(archive, out), std::nullopt);
        QVERIFY(QFileInfo(out + QStringLiteral("/tavrin/bin/tavrin")).isExecutable());
        // symLinkTarget gives an absolute path, so the relative target a.txt comes back resolved
        // against share; opening b.txt afterwards reads a.txt through the link.
        QCOMPARE(QFile::symLinkTarget(out + QStringLiteral("/tavrin/share/b.txt")), out + QStringLiteral("/tavrin/share/a.txt"));
        QFile f(out + QStringLiteral("/tavrin/share/b.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("alpha"));
    }

    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::addColumn<int>("problem");
        const ArchiveEntry top = dir(QStringLiteral("tavrin"));
        QTest::newRow("absolute path") << QList{top, file(QStringLiteral("/tmp/tavrin-escape"))} << int(ExtractProblem::AbsolutePath);
        // From out/tavrin the path climbs to out, then to its parent, and would put escape beside
        // out.
        QTest::newRow("dot-dot") << QList{top, file(QStringLiteral("tavrin/../../escape"))} << int(ExtractProblem::ParentPath);
        QTest::newRow("dot-dot at the start") << QList{file(QStringLiteral("../escape"))} << int(ExtractProblem::ParentPath);
        QTest::newRow("link to an absolute path") << QList{top, symlink(QStringLiteral("tavrin/etc"), QStringLiteral("/etc"))}
                                                  << int(ExtractProblem::LinkOutside);
        QTest::newRow("link climbing out") << QList{top, symlink(QStringLiteral("tavrin/up"), QStringLiteral("../../.."))}
                                           << int(ExtractProblem::LinkOutside);
        QTest::newRow("link then a file through it")
            << QList{top, symlink(QStringLiteral("tavrin/out"), QStringLiteral("../..")), file(QStringLiteral("tavrin/out/escape"))}
            << int(ExtractProblem::LinkOutside);
        // Joined as plain text, tavrin/sub/l/../../x shrinks to tavrin/x and looks harmless.
        // Followed on disk, l already leads to tavrin, so the two steps up reach the parent of out
        // and the link ends outside. The check therefore has to take earlier links into account.
        QTest::newRow("climbing after a link to a parent")
            << QList{top, dir(QStringLiteral("tavrin/sub")), symlink(QStringLiteral("tavrin/sub/l"), QStringLiteral("..")),
                     symlink(QStringLiteral("tavrin/sub/m"), QStringLiteral("l/../../x"))}
            << int(ExtractProblem::LinkOutside);
        QTest::newRow("hard link") << QList{top, file(QStringLiteral("tavrin/a")), ArchiveEntry{Kind::Hardlink, QStringLiteral("tavrin/b"), {}, QStringLiteral("tavrin/a"), 0644}}
                                   << int(ExtractProblem::HardLink);
        QTest::newRow("character device") << QList{top, ArchiveEntry{Kind::CharDevice, QStringLiteral("tavrin/null"), {}, {}, 0666}}
                                          << int(ExtractProblem::SpecialFile);
        QTest::newRow("named pipe") << QList{top, ArchiveEntry{Kind::Fifo, QStringLiteral("tavrin/pipe"), {}, {}, 0644}}
                                    << int(ExtractProblem::SpecialFile);
        // The leading octal digit carries the special bits: 4 in 04755 is set-user-id, 2 in 02755
        // is set-group-id. The rest, 0755, is an ordinary executable mode.
        QTest::newRow("set-user-id") << QList{top, file(QStringLiteral("tavrin/tool"), "x", 04755)} << int(ExtractProblem::SetId);
        QTest::newRow("set-group-id") << QList{top, file(QStringLiteral("tavrin/tool"), "x", 02755)} << int(ExtractProblem::SetId);
    }

    void hostileArchivesAreRefused()
    {
        QFETCH(QList<ArchiveEntry>, entries);
        QFETCH(int, problem);
        QTemporaryDir dirs;
        const QString archive = dirs.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeArchive(archive, entries));
        // The target lies three levels below the temporary folder, so the climbing entries would
        // still land within it. The listings below look at the top of that folder and right beside
        // out.
        const QString out = dirs.filePath(QStringLiteral("deep/down/out"));
        QDir().mkpath(out);
        QCOMPARE(Updates::extractArchive(archive, out), std::optional(ExtractProblem(problem)));
        // Nothing was written outside the folder.
        const QStringList around = QDir(dirs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(around, QStringList({QStringLiteral("a.tar.gz"), QStringLiteral("deep")}));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/tavrin-escape")));
        QCOMPARE(QDir(dirs.filePath(QStringLiteral("deep/down"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("out")});
    }

    // The header claims one byte more than kExtractByteLimit while the archive itself stays under
    // 4096 bytes, so the refusal has to come from the declared size, not from counting data
    // written. The target folder must still be empty afterwards.
    void sizeBeyondTheBoundIsRefusedBeforeWriting()
    {
        QTemporaryDir dirs;
        const QString archive = dirs.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeHeaderOnlyArchive(archive, QStringLiteral("huge"), Updates::kExtractByteLimit + 1));
        QVERIFY(QFileInfo(archive).size() < 4096);
        const QString out = dirs.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QCOMPARE(Updates::extractArchive(archive, out), std::optional(ExtractProblem::TooLarge));
        QVERIFY(QDir(out).isEmpty());
    }

    void damagedArchivesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not gzip") << QByteArray("just some text, not an archive");
        // The length is given because the bytes hold a zero, at which a plain C string would end:
        // four leading bytes, seven letters and the literal's closing zero make 12.
        QTest::newRow("gzip magic, then garbage") << QByteArray("\x1f\x8b\x08\x00garbage", 12);
    }

    void damagedArchivesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dirs;
        const QString archive = dirs.filePath(QStringLiteral("a.tar.gz"));
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const QString out = dirs.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QCOMPARE(Updates::extractArchive(archive, out), std::optional(ExtractProblem::Unreadable));
    }

    void truncatedArchiveIsRefused()
    {
        QTemporaryDir dirs;
        const QString archive = dirs.filePath(QStringLiteral("a.tar.gz"));
        QByteArray big(200000, '\0');
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) % 251);
        QVERIFY(writeArchive(archive, {dir(QStringLiteral("tavrin")), file(QStringLiteral("tavrin/big"), big)}));
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The start is still a proper gzip stream, so reading begins well and then meets the end
        // of the file too early; that must count as Unreadable, not as a shorter success.
        f.resize(f.size() / 2);
        f.close();
        const QString out = dirs.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        QCOMPARE(Updates::extractArchive(archive, out), std::optional(ExtractProblem::Unreadable));
    }
};

// Runs the slots under QCoreApplication, without a display. The .moc include is needed because a
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestUpdateArchive)
#include "tst_updatearchive.moc"
