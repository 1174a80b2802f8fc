/*
 * Exercises a typed key-value store kept in a JSON file, by writing through one store and reading
 * through another, through the same one or from the raw file. Each test makes its own
 * TestEnvironment first and only then touches SettingsStore::standard(), which works on
 * env.settingsFile(). Tests of broken content put it in place with writeFile before the store's
 * first access, and damagedCopies then tells whether the store set the file aside. Competing
 * writers appear as a second store, as threads and as a forked child that is killed.
 */
#include "core/settingsstore.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits>
#include <QFile>
#include <QTest>
#include <QThread>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private:
    // Puts raw bytes where the store expects its file, bypassing the store. The folder may not
    // exist yet, so it is made first. The file is closed on return, so the bytes are on disk
    // before a store reads them.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Lists the files beside the given one whose names continue it with ".damaged-", whatever
    // follows, so the tests need not know how the store makes the names unique.
    static QStringList damagedCopies(const QString &path)
    {
        const QFileInfo info(path);
        return info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
    }

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<SettingValue>("value");
        QTest::newRow("string") << SettingValue::string(QStringLiteral("gemini ✓ 中文"));
        // An empty string is a value: it must come back as present and not as a missing key.
        QTest::newRow("empty string") << SettingValue::string(QString());
        QTest::newRow("bool") << SettingValue::boolean(false);
        // 9223372036854775807 lies far above 2^53, so it would come back changed if it passed
        // through a JSON number held as a double.
        QTest::newRow("large integer") << SettingValue::integer(std::numeric_limits<qint64>::max());
        QTest::newRow("negative integer") << SettingValue::integer(-42);
        QTest::newRow("date") << SettingValue::date(QDateTime::fromMSecsSinceEpoch(1766212345678, Qt::UTC));
        // The length is given because the first byte is zero and would otherwise end the data. 18
        // covers the 17 bytes written out and the literal's closing zero.
        QTest::newRow("data") << SettingValue::data(QByteArray("\x00\x01\xff{\"keyCode\":14}", 18));
    }
    void roundTrip()
    {
        QFETCH(SettingValue, value);
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setValue(QStringLiteral("k"), value));
        // A second store on the same file reads what the first wrote, exactly.
        SettingsStore other(env.settingsFile());
        const auto read = other.value(QStringLiteral("k"));
        QVERIFY(read.has_value());
        QCOMPARE(read->type, value.type);
        QCOMPARE(read->value, value.value);
    }

    void wrongTypeReadsAsMissing()
    {
        TestEnvironment env;
        SettingsStore &store = SettingsStore::standard();
        // The text "true" looks like a boolean but is stored as a string; a read of another type
        // must not convert it, and must leave the string readable.
        QVERIFY(store.setString(QStringLiteral("caretToolbar"), QStringLiteral("true")));
        QVERIFY(!store.boolean(QStringLiteral("caretToolbar")).has_value());
        QCOMPARE(store.string(QStringLiteral("caretToolbar")), QStringLiteral("true"));
        QVERIFY(!store.integer(QStringLiteral("caretToolbar")).has_value());
        QVERIFY(!store.boolean(QStringLiteral("absent")).has_value());
    }

    void malformedEntriesReadAsMissingAndSurviveWrites()
    {
        TestEnvironment env;
        // One bad entry of each sort: a bare string without a type, an integer that does not
        // parse, a date that does not parse, and an unfamiliar type name. The last entry is good
        // and has to stay readable among them.
        writeFile(env.settingsFile(),
                  "{\"provider\": \"deepseek\", \"pendingUses\": {\"int\": \"12x\"}, \"lastPing\": {\"date\": \"yesterday\"},"
                  " \"future\": {\"colour\": \"#ff0000\"}, \"uiLanguage\": {\"string\": \"en\"}}");
        SettingsStore &store = SettingsStore::standard();
        QVERIFY(!store.value(QStringLiteral("provider")).has_value());
        QVERIFY(!store.integer(QStringLiteral("pendingUses")).has_value());
        QVERIFY(!store.date(QStringLiteral("lastPing")).has_value());
        QCOMPARE(store.string(QStringLiteral("uiLanguage")), QStringLiteral("en"));

        // A write of one key puts out the file again, so entries the store cannot read must be
        // carried over as they are.
        QVERIFY(store.setBoolean(QStringLiteral("debugCaret"), true));
        QFile f(env.settingsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Parsed directly, because the store itself reports these entries as missing and could not
        // show that they survived.
        const QJsonObject all = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(all.value(QStringLiteral("provider")).toString(), QStringLiteral("deepseek"));
        QCOMPARE(all.value(QStringLiteral("future")).toObject().value(QStringLiteral("colour")).toString(), QStringLiteral("#ff0000"));
        QCOMPARE(all.value(QStringLiteral("pendingUses")).toObject().value(QStringLiteral("int")).toString(), QStringLiteral("12x"));
        // Bad entries inside a valid JSON object do not make the whole file damaged, so no copy is
        // set aside.
        QCOMPARE(damagedCopies(env.settingsFile()).size(), 0);
    }

    void damagedFileIsKeptAsideAndReadsEmpty_data()
    {
        // Three ways to be unusable: JSON that stops midway, valid JSON whose top level is an
        // array, and bytes that are no JSON at all.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut off") << QByteArray(R"({"debugCaret": {"bool": tr)");
        QTest::newRow("not an object") << QByteArray(R"(["debugCaret"])");
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10);
    }
    void damagedFileIsKeptAsideAndReadsEmpty()
    {
        QFETCH(QByteArray, content);
        TestEnvironment env;
        writeFile(env.settingsFile(), content);
        SettingsStore &store = SettingsStore::standard();
        // Reading a damaged file gives an empty store rather than a failure, and the write after
        // it must succeed.
        QVERIFY(store.keys().isEmpty());
        QVERIFY(store.setString(QStringLiteral("provider"), QStringLiteral("openai")));
        const QStringList aside = damagedCopies(env.settingsFile());
        // Exactly one copy, although the file was both read and written: the damage is not set
        // aside twice.
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(env.settingsFile()).dir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(store.string(QStringLiteral("provider")), QStringLiteral("openai"));
    }

    void writesOfAnotherProcessAreSeenAtOnce()
    {
        TestEnvironment env;
        SettingsStore &mine = SettingsStore::standard();
        SettingsStore theirs(env.settingsFile()); // stands for the command-line tool
        // This read comes first so that mine has already looked at the file before theirs changes
        // it. The writes below follow without a pause, so a change has to be noticed however
        // little time has passed.
        QVERIFY(!mine.boolean(QStringLiteral("debugCaret")).has_value());
        QVERIFY(theirs.setBoolean(QStringLiteral("debugCaret"), true));
        QCOMPARE(mine.boolean(QStringLiteral("debugCaret")), true);
        QVERIFY(theirs.setBoolean(QStringLiteral("debugCaret"), false));
        QCOMPARE(mine.boolean(QStringLiteral("debugCaret")), false);
        QVERIFY(theirs.remove(QStringLiteral("debugCaret")));
        QVERIFY(!mine.contains(QStringLiteral("debugCaret")));
    }

    void concurrentWritersInOneProcessLoseNothing()
    {
        TestEnvironment env;
        // Four threads with 40 keys each make 160 distinct keys, from t0-0 to t3-39. If one writer
        // overwrote the file from an outdated reading, keys would be missing from the final count.
        constexpr int perThread = 40;
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t, path = env.settingsFile()] {
                SettingsStore store(path); // each thread with its own cache, as separate processes have
                for (int i = 0; i < perThread; ++i)
                    QVERIFY(store.setInteger(QStringLiteral("t%1-%2").arg(t).arg(i), i));
            });
            threads.last()->start();
        }
        for (QThread *th : threads) {
            // A QThread may only be deleted once it has finished; destroying a running one aborts
            // the program.
            QVERIFY(th->wait(60000));
            delete th;
        }
        QCOMPARE(SettingsStore::standard().keys().size(), 4 * perThread);
    }

    void writerKilledMidWriteLeavesNoLock()
    {
        TestEnvironment env;
        const QString folder = QFileInfo(env.settingsFile()).absolutePath();
        // An older version's lock file whose holder died long ago.
        QDir().mkpath(folder);
        // The host name is this machine's own, so the lock looks like one from a local process.
        // The listing at the end expects it to be gone.
        writeFile(env.settingsFile() + QStringLiteral(".lock"), "999999999\ntavrin\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        // A writer that dies however it dies, here while it writes in a loop.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            SettingsStore store(env.settingsFile());
            for (qint64 i = 0;; ++i)
                (void)store.setInteger(QStringLiteral("counter"), i);
        }
        SettingsStore &store = SettingsStore::standard();
        // Waits until the child is well into its loop, so that the kill falls among writes. Until
        // the key first appears, value_or counts it as 0.
        QTRY_VERIFY_WITH_TIMEOUT(store.integer(QStringLiteral("counter")).value_or(0) > 50, 20000);
        // SIGKILL cannot be caught, so no destructor or cleanup runs in the child. waitpid then
        // makes sure it is dead before this process writes.
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));

        QVERIFY(store.setString(QStringLiteral("after"), QStringLiteral("written")));
        QCOMPARE(store.string(QStringLiteral("after")), QStringLiteral("written"));
        QVERIFY(store.integer(QStringLiteral("counter")).has_value());
        // Hidden entries are listed too, since a temporary file may have a name that starts with a
        // dot.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.lock"), QStringLiteral("*.tmp"), QStringLiteral("*.damaged-*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
        // Qt reports the owner's rights a second time as the user's when both are the same, so
        // these four flags together mean mode 0600.
        QCOMPARE(QFile::permissions(env.settingsFile()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void writesThatWouldPassTheBoundAreRefused()
    {
        TestEnvironment env;
        SettingsStore &store = SettingsStore::standard();
        // Base64 turns three bytes into four, so half the limit takes about two thirds of it in
        // the file. One such value fits; two would need about four thirds.
        const QByteArray half(int(SettingsStore::kFileByteLimit / 2), 'x'); // a third more as base64
        QVERIFY(store.setData(QStringLiteral("a"), half));
        QVERIFY(!store.setData(QStringLiteral("b"), half));
        // The refused write must leave no trace: the earlier value is intact, the new key is
        // absent, and the file is neither over the limit nor set aside as damaged.
        QCOMPARE(store.data(QStringLiteral("a")), half);
        QVERIFY(!store.contains(QStringLiteral("b")));
        QVERIFY(QFileInfo(env.settingsFile()).size() <= SettingsStore::kFileByteLimit);
        QVERIFY(damagedCopies(env.settingsFile()).isEmpty());
    }

    void newFoldersArePrivate()
    {
        TestEnvironment env;
        const QString deep = env.root() + QStringLiteral("/made/here");
        SettingsStore store(deep + QStringLiteral("/tavrin/settings.json"));
        QVERIFY(store.setString(QStringLiteral("a"), QStringLiteral("1")));
        // None of the three folders existed, so each level the store made is checked, not just the
        // innermost. An ordinary mkdir under umask 022 would give 0755; the mask 07777 also
        // catches set-user-id and sticky bits.
        for (const QString &folder : {env.root() + QStringLiteral("/made"), deep, deep + QStringLiteral("/tavrin")}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }

    void unwritableFolderFailsWithoutLosingTheFile()
    {
        // Permission bits do not hold root back, so the write below would succeed and the test
        // would prove nothing.
        if (geteuid() == 0)
            QSKIP("root writes anywhere");
        TestEnvironment env;
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("a"), QStringLiteral("1")));
        // Only the folder loses its write permission: no file can be created or renamed in it,
        // while the settings file can still be read.
        QFile::setPermissions(env.configHome() + QStringLiteral("/tavrin"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(!SettingsStore::standard().setString(QStringLiteral("b"), QStringLiteral("2")));
        // Given back before the final check, because the entries of a folder without write
        // permission cannot be deleted afterwards.
        QFile::setPermissions(env.configHome() + QStringLiteral("/tavrin"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(SettingsStore::standard().string(QStringLiteral("a")), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
