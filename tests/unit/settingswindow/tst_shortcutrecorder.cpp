/*
 * Records key combinations while a text field in the same window has the focus, and checks that
 * keys go to the recorder during a recording and to the field afterwards. `fixture()` builds that
 * window and passes in two callbacks: one logs each proposed shortcut and stores or refuses it,
 * the other logs when the hot keys are paused and resumed. A recording begins with `start()` or a
 * click on the key cap and ends in a stored shortcut, a refusal or a cancel. Two tests work
 * without the fixture, one calling `interpret` directly and one deleting a recorder in the middle
 * of a recording.
 */
#include "core/settingsstore.h"
#include "settings/preferences.h"
#include "settings/window/shortcutrecorder.h"
#include "testenvironment.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

// The data table uses both types as columns, and QTest handles column values as meta types.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

/// The recorder inside a window with a text field that must never see the recorded keys.
class TestShortcutRecorder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

    struct Fixture {
        // `true` for a pause, `false` for a resume; a recording that has ended leaves exactly
        // {true, false}.
        QList<bool> pauses;
        // Every proposal in order, including refused ones; an empty optional is a reset to the
        // default.
        QList<std::optional<Shortcut>> applied;
        std::optional<ShortcutResult::Kind> answer; ///< none: store it
        // Last, so that it goes first: a recorder still recording resumes the hot keys
        // (appends to `pauses`) when it is destroyed.
        QWidget window;
        // Both widgets become children of `window` through its layout, which deletes them; these
        // pointers own nothing.
        QLineEdit *field = nullptr;
        ShortcutRecorder *recorder = nullptr;
    };

    // The fixture lives on the heap because the callbacks keep its address, which stays the same
    // when the `unique_ptr` is returned.
    static std::unique_ptr<Fixture> fixture(ShortcutAction action = ShortcutAction::Translate)
    {
        auto f = std::make_unique<Fixture>();
        auto *layout = new QVBoxLayout(&f->window);
        f->field = new QLineEdit;
        Fixture *raw = f.get();
        f->recorder = new ShortcutRecorder(
            action,
            [raw](ShortcutAction a, std::optional<Shortcut> s) {
                raw->applied << s;
                // Without a preset answer the proposal goes through the real `storeShortcut`, so
                // conflicts between the two actions are found by the code under test and not by
                // the fixture.
                if (!raw->answer)
                    return storeShortcut(a, s);
                if (*raw->answer == ShortcutResult::Kind::taken)
                    return ShortcutResult::taken();
                return ShortcutResult::usedByOther();
            },
            [raw](bool paused) { raw->pauses << paused; }, {});
        layout->addWidget(f->field);
        layout->addWidget(f->recorder);
        f->window.show();
        f->field->setFocus();
        return f;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        SettingsStore::standard().setString(Preferences::Keys::uiLanguage, QStringLiteral("en"));
    }
    void cleanup() { m_env.reset(); }

    // "Press keys…" is what the cap shows while recording goes on. "Ctrl+Shift+E" is the default
    // for this action, so rows that end with it have left the stored shortcut alone.
    void outcomes_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("answer"); // -1: store it
        QTest::addColumn<bool>("stillRecording");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");

        const QString none;
        const QString needsModifier = QStringLiteral("Include at least one of Ctrl, Alt or Super.");
        QTest::newRow("escape cancels") << Qt::Key_Escape << Qt::KeyboardModifiers() << -1 << false << none << "Ctrl+Shift+E";
        QTest::newRow("shift alone is no modifier") << Qt::Key_A << Qt::KeyboardModifiers(Qt::ShiftModifier) << -1 << true
                                                    << needsModifier << "Press keys…";
        QTest::newRow("plain key") << Qt::Key_T << Qt::KeyboardModifiers() << -1 << true << needsModifier << "Press keys…";
        QTest::newRow("backspace without modifier") << Qt::Key_Backspace << Qt::KeyboardModifiers() << -1 << true << needsModifier
                                                    << "Press keys…";
        QTest::newRow("delete without modifier") << Qt::Key_Delete << Qt::KeyboardModifiers() << -1 << true << needsModifier
                                                 << "Press keys…";
        // A modifier on its own is the start of a combination, so it is neither an error nor the
        // end of the recording.
        QTest::newRow("modifier key alone waits") << Qt::Key_Control << Qt::KeyboardModifiers(Qt::ControlModifier) << -1 << true
                                                  << none << "Press keys…";
        QTest::newRow("ctrl+alt+t") << Qt::Key_T << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << -1 << false
                                    << none << "Ctrl+Alt+T";
        QTest::newRow("super+f5") << Qt::Key_F5 << Qt::KeyboardModifiers(Qt::MetaModifier) << -1 << false << none << "Super+F5";
        QTest::newRow("ctrl+backspace") << Qt::Key_Backspace << Qt::KeyboardModifiers(Qt::ControlModifier) << -1 << false << none
                                        << "Ctrl+Backspace";
        // The answer is -1 here, so the refusal comes from `storeShortcut` itself: the other
        // action holds Ctrl+Shift+2.
        QTest::newRow("the other action's") << Qt::Key_2 << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << -1
                                            << false << "The other action already uses this shortcut." << "Ctrl+Shift+E";
        QTest::newRow("held by another app") << Qt::Key_Space << Qt::KeyboardModifiers(Qt::ControlModifier)
                                             << int(ShortcutResult::Kind::taken) << false
                                             << "Another app already uses this shortcut. Try another." << "Ctrl+Shift+E";
    }

    void outcomes()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, answer);
        QFETCH(bool, stillRecording);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        auto f = fixture();
        // -1 matches no kind and leaves `answer` empty, which makes the fixture store the
        // shortcut.
        if (answer >= 0)
            f->answer = ShortcutResult::Kind(answer);
        QTest::mouseClick(f->recorder->keyCap(), Qt::LeftButton);
        QVERIFY(f->recorder->isRecording());
        QCOMPARE(f->pauses, QList<bool>{true});
        // The click may have moved the focus, so it is put back: the key is aimed at the field and
        // the recorder has to catch it first.
        f->field->setFocus();
        QTest::keyClick(f->field, key, modifiers);
        QVERIFY(f->field->text().isEmpty()); // no key reaches a text field while recording
        QCOMPARE(f->recorder->isRecording(), stillRecording);
        QCOMPARE(f->recorder->error(), error);
        QCOMPARE(f->recorder->errorLabel()->isVisibleTo(&f->window), !error.isEmpty());
        QCOMPARE(f->recorder->keyCap()->text(), shown);
        QCOMPARE(f->pauses, (stillRecording ? QList<bool>{true} : QList<bool>{true, false}));
        // Escape also ends the recording without an error but stores nothing, so it is excluded by
        // key. Ctrl+Alt+T gives true; a refused Ctrl+Space gives false because of its error text.
        const bool changed = !stillRecording && error.isEmpty() && key != Qt::Key_Escape;
        QCOMPARE(Preferences::shortcut(ShortcutAction::Translate) != ShortcutActions::defaultShortcut(ShortcutAction::Translate), changed);
        // The reset button is offered only while the shortcut differs from the default.
        QCOMPARE(f->recorder->resetButton()->isVisibleTo(&f->window), changed);
        if (!stillRecording) {
            // Keys go to the field again.
            QTest::keyClick(f->field, Qt::Key_X);
            QCOMPARE(f->field->text(), QStringLiteral("x"));
        }
    }

    void recordsAfterAnError()
    {
        auto f = fixture();
        f->recorder->start();
        QTest::keyClick(f->field, Qt::Key_A, Qt::ShiftModifier);
        // A rejected key leaves the recording running, so the next combination needs no new click.
        QVERIFY(f->recorder->isRecording());
        QTest::keyClick(f->field, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!f->recorder->isRecording());
        QVERIFY(f->recorder->error().isEmpty());
        const Shortcut stored = Preferences::shortcut(ShortcutAction::Translate);
        // Key codes are not Qt's: `Qt::Key_T` is 84, while the stored code is 17. Ctrl is stored
        // as `command` and Alt as `option`, so Ctrl+Alt+T displays as ⌥⌘T.
        QCOMPARE(stored.keyCode, 17); // the T key
        QCOMPARE(stored.modifiers, Shortcut::command | Shortcut::option);
        QCOMPARE(stored.key, QStringLiteral("T"));
        QCOMPARE(stored.display(), QStringLiteral("⌥⌘T"));
    }

    // A second click on the cap ends the recording and resumes the hot keys without proposing
    // anything.
    void secondClickStopsAndResetRestoresTheDefault()
    {
        auto f = fixture();
        QTest::mouseClick(f->recorder->keyCap(), Qt::LeftButton);
        QTest::mouseClick(f->recorder->keyCap(), Qt::LeftButton);
        QVERIFY(!f->recorder->isRecording());
        QCOMPARE(f->pauses, (QList<bool>{true, false}));

        f->recorder->start();
        QTest::keyClick(f->field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(f->recorder->resetButton()->isVisibleTo(&f->window));
        QTest::mouseClick(f->recorder->resetButton(), Qt::LeftButton);
        // Reset hands over an empty optional, not the default shortcut spelled out, and it takes
        // the same callback as a recorded one.
        QCOMPARE(f->applied.last(), std::nullopt);
        QCOMPARE(f->recorder->shortcut(), ShortcutActions::defaultShortcut(ShortcutAction::Translate));
        QVERIFY(!f->recorder->resetButton()->isVisibleTo(&f->window));
        QVERIFY(f->recorder->error().isEmpty());
    }

    void shiftedKeyIsRecordedByItsBaseKey()
    {
        // A real X event for Shift+2 carries the keysym "at"; the layout names the key "2".
        QKeyEvent event(QEvent::KeyPress, Qt::Key_At, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, 11, 0x40, 0,
                        QStringLiteral("@"));
        // The lookup turns a scan code into the key's unshifted symbol. Scan code 11 gives '2', so
        // the "@" in the event is recorded as the 2 key, code 19, with Shift kept as a modifier.
        const auto outcome = ShortcutRecorder::interpret(event, [](quint32 scan) -> std::optional<quint32> {
            return scan == 11 ? std::optional<quint32>('2') : std::nullopt;
        });
        QCOMPARE(outcome.press, ShortcutRecorder::Press::Record);
        QCOMPARE(outcome.shortcut.keyCode, 19);
        QCOMPARE(outcome.shortcut.text(), QStringLiteral("Ctrl+Alt+Shift+2"));
        // With no lookup the "@" cannot be traced back to a base key, so the press is unusable.
        QCOMPARE(ShortcutRecorder::interpret(event, {}).press, ShortcutRecorder::Press::Unusable);
    }

    void destroyedWhileRecordingResumesHotKeys()
    {
        QList<bool> pauses;
        {
            auto *recorder = new ShortcutRecorder(ShortcutAction::Screenshot, storeShortcut, [&](bool p) { pauses << p; }, {});
            recorder->start();
            // Deleted with no key pressed, so the destructor is the only place left to resume the
            // hot keys. Without that they would stay paused for good.
            delete recorder;
        }
        QCOMPARE(pauses, (QList<bool>{true, false}));
    }
};

QTEST_MAIN(TestShortcutRecorder)
#include "tst_shortcutrecorder.moc"
