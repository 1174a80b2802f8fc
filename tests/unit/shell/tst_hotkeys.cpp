/*
 * Tests HotKeys against a fake global-key backend, so presses and refusals by other applications
 * can be staged without a real desktop session. init() gives each test a new environment, fake and
 * HotKeys; most tests then bind both actions through registerDefaults(), press a combination on
 * the fake and watch two counters raised by the callbacks. Callbacks arrive through the event
 * loop, so a test must let it run before it expects a counter to change. Outcomes are also checked
 * in the settings store and in a log file.
 */
#include "settings/hotkeys.h"

#include "core/settingsstore.h"
#include "platform/fake/fakeglobalkeys.h"
#include "settings/preferences.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

using platform::fake::FakeGlobalKeys;

// The applyShortcut table keeps an optional shortcut in a column, and QtTest columns work through
// Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<Shortcut>)

class TestHotKeys : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Declared before m_hotKeys, which is built on a reference to it: members are destroyed in
    // reverse order, so the fake outlives its user.
    std::unique_ptr<FakeGlobalKeys> m_keys;
    std::unique_ptr<HotKeys> m_hotKeys;
    int m_translations = 0;
    int m_screenshots = 0;

    // The callback captures this and touches the counter only when HotKeys runs it, which is after
    // the press has returned.
    std::function<void()> translate()
    {
        return [this] { ++m_translations; };
    }
    std::function<void()> screenshot()
    {
        return [this] { ++m_screenshots; };
    }
    // Takes the shortcuts from Preferences, so a test that stores one before calling this gets the
    // stored one registered instead of the default.
    void registerDefaults()
    {
        QVERIFY(m_hotKeys->registerAction(ShortcutAction::Translate, Preferences::shortcut(ShortcutAction::Translate), translate()));
        QVERIFY(m_hotKeys->registerAction(ShortcutAction::Screenshot, Preferences::shortcut(ShortcutAction::Screenshot), screenshot()));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_keys = std::make_unique<FakeGlobalKeys>();
        m_hotKeys = std::make_unique<HotKeys>(*m_keys);
        // QtTest runs all test functions on one object, so counts would otherwise carry over into
        // the next test or data row.
        m_translations = m_screenshots = 0;
    }

    void cleanup()
    {
        // Reverse of init(): HotKeys goes before the fake it refers to.
        m_hotKeys.reset();
        m_keys.reset();
        m_env.reset();
    }

    void defaultsRegisterUnderTheirIdsAndAreLogged()
    {
        // Turned on before registering, because the log lines read below are written during
        // registration.
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::debugCaret, true));
        registerDefaults();
        // Grabs are looked up by id, 2 for Translate and 3 for Screenshot. Key code 14 with
        // modifiers 768 is what the log below calls Ctrl+Shift+E, and 19 with 768 is Ctrl+Shift+2.
        QCOMPARE(m_keys->grabs().value(2), (FakeGlobalKeys::Combination{14, 768}));
        QCOMPARE(m_keys->grabs().value(3), (FakeGlobalKeys::Combination{19, 768}));
        QCOMPARE(HotKeys::shared(), m_hotKeys.get());

        QFile log(m_env->stateHome() + QStringLiteral("/tavrin/caret.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("shortcut translate Ctrl+Shift+E registered: true")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("shortcut screenshot Ctrl+Shift+2 registered: true")), qPrintable(text));
    }

    void refusedAtLaunchIsLoggedAndLeavesTheActionUnbound()
    {
        QVERIFY(SettingsStore::standard().setBoolean(Preferences::Keys::debugCaret, true));
        // The combination must be marked as taken before the attempt. The refusal then shows up
        // three ways: a false result, no registration under id 2, and two log lines, one with the
        // reason and one with the outcome.
        m_keys->setTakenByOther(14, 768);
        QVERIFY(!m_hotKeys->registerAction(ShortcutAction::Translate, Preferences::shortcut(ShortcutAction::Translate), translate()));
        QVERIFY(!m_hotKeys->isRegistered(2));
        QFile log(m_env->stateHome() + QStringLiteral("/tavrin/caret.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains(QStringLiteral("shortcut translate Ctrl+Shift+E is used by another application")));
        QVERIFY(text.contains(QStringLiteral("shortcut translate Ctrl+Shift+E registered: false")));
    }

    void pressesRunLaterOnTheMainThread()
    {
        registerDefaults();
        QVERIFY(m_keys->press(14, 768));
        // Not inside the backend's event handling: the callback runs in a task of its own.
        QCOMPARE(m_translations, 0);
        // QTRY keeps processing events until the count is reached or five seconds pass, which
        // gives the queued callback its chance to run.
        QTRY_COMPARE_WITH_TIMEOUT(m_translations, 1, 5000);
        QVERIFY(m_keys->press(19, 768));
        QTRY_COMPARE_WITH_TIMEOUT(m_screenshots, 1, 5000);
        // Still 1: the Screenshot press must not reach the Translate callback as well.
        QCOMPARE(m_translations, 1);
    }

    void pausedWhenTheTaskRunsIgnoresThePress()
    {
        registerDefaults();
        QVERIFY(m_keys->press(14, 768));
        // Paused after the press but before the event loop runs, so this shows that the paused
        // state is looked at when the queued task runs, not only when the key arrives.
        m_hotKeys->setPaused(true);
        // Nothing can be waited for when the expected result is that nothing happens, so the queue
        // is simply drained, twice in case one task posts another.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(m_translations, 0);
        m_hotKeys->setPaused(false);
        QVERIFY(m_keys->press(14, 768));
        QTRY_COMPARE_WITH_TIMEOUT(m_translations, 1, 5000);
    }

    // An empty "wanted" asks for the default. "inForce" is the shortcut expected to work
    // afterwards, and "stored" tells whether the settings must then hold an entry for Translate.
    void applyShortcut_data()
    {
        QTest::addColumn<std::optional<Shortcut>>("wanted");
        QTest::addColumn<bool>("takenByOther");
        QTest::addColumn<int>("kind");
        QTest::addColumn<Shortcut>("inForce");
        QTest::addColumn<bool>("stored");
        const Shortcut def = ShortcutActions::defaultShortcut(ShortcutAction::Translate);
        const Shortcut f5{96, Shortcut::command, QStringLiteral("F5")};
        QTest::newRow("free combination") << std::optional(f5) << false << int(ShortcutResult::Kind::ok) << f5 << true;
        // Key code 19 with 768 belongs to Screenshot. The text "@" differs on purpose: a collision
        // is decided without regard to the text.
        QTest::newRow("the other action's, key text aside")
            << std::optional(Shortcut{19, 768, QStringLiteral("@")}) << false << int(ShortcutResult::Kind::usedByOther) << def << false;
        QTest::newRow("held by another application") << std::optional(f5) << true << int(ShortcutResult::Kind::taken) << def << false;
        // Even a reset leaves an entry in the store, so "stored" is true here although the default
        // is in force.
        QTest::newRow("reset to the default") << std::optional<Shortcut>() << false << int(ShortcutResult::Kind::ok) << def << true;
    }

    void applyShortcut()
    {
        QFETCH(std::optional<Shortcut>, wanted);
        QFETCH(bool, takenByOther);
        QFETCH(int, kind);
        QFETCH(Shortcut, inForce);
        QFETCH(bool, stored);
        registerDefaults();
        // Done after registerDefaults(), so only the new request meets the obstacle. A row that
        // sets this flag must also supply a wanted shortcut, since it is dereferenced here.
        if (takenByOther)
            m_keys->setTakenByOther(wanted->keyCode, wanted->modifiers);

        const ShortcutResult result = m_hotKeys->applyShortcut(ShortcutAction::Translate, wanted, translate());
        QCOMPARE(int(result.kind), kind);
        if (result.kind == ShortcutResult::Kind::ok)
            QCOMPARE(result.shortcut, std::optional(inForce));
        QCOMPARE(SettingsStore::standard().contains(ShortcutActions::storageKey(ShortcutAction::Translate)), stored);
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate), inForce);
        // The other action is untouched.
        QCOMPARE(m_keys->grabs().value(3), (FakeGlobalKeys::Combination{19, 768}));

        // Whatever is in force answers its press.
        QVERIFY(m_keys->press(inForce.keyCode, inForce.modifiers));
        // Covers failures too: when F5 is refused, the old 14 with 768 must still be grabbed and
        // answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_translations, 1, 5000);
        QCOMPARE(m_screenshots, 0);
    }

    void usedByOtherAsksNothingOfTheSession()
    {
        registerDefaults();
        // Counted after registerDefaults(), whose own registrations also reach the backend. An
        // unchanged count proves that the collision was found before the backend was asked.
        const qsizetype before = m_keys->attempts().size();
        QCOMPARE(m_hotKeys->applyShortcut(ShortcutAction::Screenshot, ShortcutActions::defaultShortcut(ShortcutAction::Translate), screenshot()),
                 ShortcutResult::usedByOther());
        QCOMPARE(m_keys->attempts().size(), before);
    }

    void storedShortcutOfTheOtherActionCounts()
    {
        // The collision check reads the store, not what happens to be registered.
        const Shortcut stored{0x07, Shortcut::command, QStringLiteral("X")};
        Preferences::setShortcut(stored, ShortcutAction::Screenshot);
        // Screenshot is now bound to the stored X, which frees its default combination. That is
        // why Translate is refused X below but may take Screenshot's default.
        registerDefaults();
        QCOMPARE(m_hotKeys->applyShortcut(ShortcutAction::Translate, stored, translate()), ShortcutResult::usedByOther());
        QVERIFY(m_hotKeys->applyShortcut(ShortcutAction::Translate, ShortcutActions::defaultShortcut(ShortcutAction::Screenshot), translate()).kind
                == ShortcutResult::Kind::ok);
    }
};

QTEST_MAIN(TestHotKeys)
#include "tst_hotkeys.moc"
