/*
 * Checks the table of target languages and the way system prompts are put together from built-in
 * text and prompt files. Two temporary folders stand in for the user's and the system's prompt
 * folders; `init()` empties them before each test and data row, `put()` writes a prompt file into
 * one, and `folders()` hands both to `Prompts::system` in search order. Most checks compare the
 * returned prompt with the exact text expected, which covers file lookup, fallback, trimming and
 * where `{language}` is filled in. The last test reads the project's own prompt folder instead.
 */
#include "core/languages.h"
#include "core/prompts.h"
#include "core/settingsstore.h"
#include "testenvironment.h"

#include <buildconfig.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Expected built-in read prompt, compared character for character, so a change to the
// application's wording has to be made here too. Tests replace `{language}` with the English name
// of the language.
const QString kRead = QStringLiteral(
    "Translate the user's text faithfully into {language}, keeping its meaning, facts and line breaks. "
    "Return a valid JSON object with exactly one field, `text`, containing only the translation.");
// Expected built-in base for translate mode. It has no placeholder, so on its own it names no
// target language.
const QString kRewrite = QStringLiteral(
    "Rewrite the user's text clearly while preserving its meaning and tone. "
    "Return a valid JSON object with exactly one field, `text`, containing only the rewritten text.");
// Stands between the base and the translate text, even when the base is blank.
const QString kSep = QStringLiteral("\n\n---\n\n");
} // namespace

class TestLanguages : public QObject
{
    Q_OBJECT

private:
    // Created once with the test object and shared by its tests, so files would carry over from
    // one to the next without `init()`.
    QTemporaryDir m_user, m_system;

    /// The user's folder before the system's, as the application searches them.
    QStringList folders() const { return {m_user.path(), m_system.path()}; }

    // Writes `name`.md into `dir`, replacing an earlier file of that name. `f` closes on return,
    // so the content is there for the next `Prompts::system` call. A failed QVERIFY leaves just
    // this helper, not the calling test, though the failure is still recorded.
    void put(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name + QStringLiteral(".md")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private Q_SLOTS:
    // Removing whole folders, not known file names, also clears the link and the pipe that one
    // test makes. They are then recreated at the same paths, which `m_user` and `m_system` still
    // refer to.
    void init()
    {
        QDir(m_user.path()).removeRecursively();
        QDir(m_system.path()).removeRecursively();
        QDir().mkpath(m_user.path());
        QDir().mkpath(m_system.path());
    }

    void table()
    {
        const QList<TranslateLanguage> &all = Languages::all();
        QCOMPARE(all.size(), 14);
        QStringList codes;
        for (const TranslateLanguage &l : all)
            codes << l.code;
        // Order counts as well as content: swapping two languages fails here even though a lookup
        // by code would still work.
        QCOMPARE(codes, (QStringList{"EN", "ZH", "TW", "ES", "FR", "AR", "RU", "PT", "DE", "JA", "KO", "ID", "VI", "TH"}));
        QCOMPARE(all.at(2).name, QStringLiteral("Traditional Chinese"));
        QCOMPARE(all.at(2).chineseName, QStringLiteral("繁体中文"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ZH") << "ZH" << "ZH";
        QTest::newRow("TH, the last row") << "TH" << "TH";
        // Codes must match exactly, with no case folding or trimming. A code that doesn't match
        // gives the EN entry.
        QTest::newRow("lower case") << "zh" << "EN";
        QTest::newRow("empty") << "" << "EN";
        QTest::newRow("unknown") << "XX" << "EN";
        QTest::newRow("padded") << " ZH" << "EN";
    }
    void lookup()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(Languages::language(code).code, expected);
    }

    // `ja` is fetched before the setting is written, yet its name changes with each write, so
    // `displayName()` must consult the setting when it is called.
    void displayNameFollowsInterfaceLanguage()
    {
        TestEnvironment env;
        const TranslateLanguage ja = Languages::language(QStringLiteral("JA"));
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("zh")));
        QCOMPARE(ja.displayName(), QStringLiteral("日语"));
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        QCOMPARE(ja.displayName(), QStringLiteral("Japanese"));
    }

    void equalityAndHashUseAllFields()
    {
        TranslateLanguage a = Languages::language(QStringLiteral("DE"));
        TranslateLanguage b = a;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // Code and English name still match, so the inequality can come only from `chineseName`.
        b.chineseName = QStringLiteral("x");
        QVERIFY(a != b);
    }

    void builtInPrompts()
    {
        QCOMPARE(Prompts::system(RewriteMode::read(Languages::language(QStringLiteral("JA")), true), folders()),
                 QString(kRead).replace(QStringLiteral("{language}"), QStringLiteral("Japanese")));
        // The second argument of `read` must make no difference to the prompt.
        QCOMPARE(Prompts::system(RewriteMode::read(Languages::language(QStringLiteral("JA")), false), folders()),
                 Prompts::system(RewriteMode::read(Languages::language(QStringLiteral("JA")), true), folders()));
        QCOMPARE(Prompts::system(RewriteMode::translate(Languages::language(QStringLiteral("FR"))), folders()), kRewrite);
    }

    void resourceFiles_data()
    {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("translate");
        QTest::addColumn<bool>("readMode");
        QTest::addColumn<QString>("expected");
        // Marks a file that is not to be created. Absent and blank differ: without a `read` file
        // the built-in text is used, while a blank one gives an empty prompt.
        const QByteArray none = "<none>";
        // Contents are wrapped in QByteArray because QtTest stores a bare literal as a QString,
        // which wouldn't match the column type. Both placeholders are filled in and the trailing
        // space is trimmed.
        QTest::newRow("read placeholder twice") << QByteArray("Into {language}.\n{language} only. ") << none << none << true
                                                << "Into French.\nFrench only.";
        // In translate mode the placeholder is filled in for the translate text but left as it is
        // in the base.
        QTest::newRow("base keeps its placeholder") << none << QByteArray("Base {language}") << none << false << "Base {language}";
        // Base and translate fall back separately: the built-in base is joined to the trimmed file
        // text.
        QTest::newRow("only the translate file") << none << none << QByteArray("\n  To {language}.\n\n") << false
                                                 << kRewrite + kSep + "To French.";
        QTest::newRow("blank read file") << QByteArray("\n\n  \n") << none << none << true << "";
        QTest::newRow("blank base with translate") << none << QByteArray("\n\n") << QByteArray("To {language}.") << false
                                                   << kSep + "To French.";
        QTest::newRow("placeholder is case-sensitive") << QByteArray("{Language} {language}") << none << none << true
                                                       << "{Language} French";
        // The byte 0xff can't occur in UTF-8. Such a file counts as unusable, unlike the blank one
        // above, so the built-in text takes over.
        QTest::newRow("invalid UTF-8 falls back") << QByteArray("\xff\xfe bad") << none << none << true
                                                  << QString(kRead).replace(QStringLiteral("{language}"), QStringLiteral("French"));
    }
    void resourceFiles()
    {
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, translate);
        QFETCH(bool, readMode);
        QFETCH(QString, expected);
        // Files go into the system folder only, so the search has to pass the empty user folder
        // first.
        if (read != "<none>")
            put(m_system, QStringLiteral("read"), read);
        if (base != "<none>")
            put(m_system, QStringLiteral("rewrite_base"), base);
        if (translate != "<none>")
            put(m_system, QStringLiteral("translate"), translate);
        const TranslateLanguage fr = Languages::language(QStringLiteral("FR"));
        QCOMPARE(Prompts::system(readMode ? RewriteMode::read(fr, false) : RewriteMode::translate(fr), folders()), expected);
    }

    void usersOwnFileWinsAndEditsApplyAtOnce()
    {
        put(m_system, QStringLiteral("read"), "system {language}");
        put(m_user, QStringLiteral("read"), "mine {language}");
        const RewriteMode mode = RewriteMode::read(Languages::language(QStringLiteral("DE")), false);
        QCOMPARE(Prompts::system(mode, folders()), QStringLiteral("mine German"));
        // The same `mode` is used again after the edit, so a prompt remembered from the first call
        // would fail the next check.
        put(m_user, QStringLiteral("read"), "edited {language}");
        QCOMPARE(Prompts::system(mode, folders()), QStringLiteral("edited German"));
    }

    void usersFileThatNeverEndsIsPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("65 KiB") << "huge";
    }
    void usersFileThatNeverEndsIsPassedOver()
    {
        QFETCH(QString, kind);
        put(m_system, QStringLiteral("read"), "system {language}");
        const QString mine = m_user.filePath(QStringLiteral("read.md"));
        // /dev/zero has no end, and a plain open of a pipe for reading waits for a writer, so an
        // unguarded read would hang the run. The remaining kind is a regular file of 65 * 1024 + 1
        // = 66,561 bytes.
        if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), mine));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(mine).constData(), 0600), 0);
        else
            put(m_user, QStringLiteral("read"), QByteArray(65 * 1024 + 1, 'x'));
        // Read at once (no wait on the pipe, no endless read), and the next folder's is used.
        QCOMPARE(Prompts::system(RewriteMode::read(Languages::language(QStringLiteral("DE")), false), folders()), QStringLiteral("system German"));
    }

    void shippedPromptsAskForTheJsonAnswer()
    {
        const QStringList shipped{QString::fromUtf8(BuildConfig::sourcePromptsDir)};
        const TranslateLanguage ko = Languages::language(QStringLiteral("KO"));
        const QString translate = Prompts::system(RewriteMode::translate(ko), shipped);
        const QString read = Prompts::system(RewriteMode::read(ko, true), shipped);
        // Since the base keeps its placeholder, the `{language}` check also fails if the shipped
        // base file contains one.
        for (const QString &p : {translate, read}) {
            QVERIFY(p.contains(QStringLiteral("`text`")));
            QVERIFY(p.contains(QStringLiteral("JSON object")));
            QVERIFY(p.contains(QStringLiteral("Korean")));
            QVERIFY(!p.contains(QStringLiteral("{language}")));
        }
        // The built-in base has no separator, so this fails if the folder has neither a base nor a
        // translate file.
        QVERIFY(translate.contains(kSep));
        QVERIFY(translate.contains(QStringLiteral("translate it into Korean")));
    }
};

QTEST_GUILESS_MAIN(TestLanguages)
#include "tst_languages.moc"
