/*
 * Checks how TextBridge reads the selected text of another application and replaces it, with the
 * accessibility tree, clipboard, keyboard, workspace and clock all faked. A typical test opens a
 * NoteLog, builds a Rig, scripts the focused field and the application's answer to Copy, then
 * awaits the bridge's coroutine. Afterwards it compares the result with the traces left behind:
 * the notes in the log, the keys pressed, the clipboard's contents and write count, and the fake
 * time that passed. The notes show which path the bridge took, so a change of their wording or
 * order fails tests even where the text is right. Waits run on the fake clock, so a wait of a
 * second costs no real second, while slow accessibility answers are tried against a real timer.
 */
#include "textfixture.h"

#include "core/clock.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeapplication.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeys.h"
#include "platform/fake/fakepasteboard.h"
#include "platform/fake/fakeworkspace.h"
#include "text/pasteboardsnapshot.h"
#include "text/textbridge.h"

#include <QCoroTask>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;
using platform::PasteboardItem;
using platform::TextRange;
using platform::fake::FakeElement;
using platform::fake::FakePasteboard;
namespace ax = platform::ax;
namespace PT = platform::PasteboardType;

namespace {

/// Everything a TextBridge talks to, faked, with test time driving the waits.
struct Rig {
    // The order of these members matters: they are initialised from top to bottom, and both the
    // application and the bridge are built from members above them. The bridge stands last, so it
    // is also destroyed first, while the fakes it was given still exist.
    platform::fake::FakeAccessibility accessibility;
    platform::fake::FakePasteboard pasteboard;
    platform::fake::KeyRecorder keys;
    platform::fake::FakeWorkspace workspace;
    platform::fake::FakeClock clock;
    platform::fake::FakeApplication app{keys, pasteboard, clock};
    std::shared_ptr<FakeElement> field = FakeElement::create();
    TextBridge bridge{accessibility, pasteboard, keys, workspace};

    // The sleeper and the time source must come from the same clock. If only one of them were
    // faked, a wait would sleep in test time and measure its limit in real time. The focused field
    // carries the process id of the frontmost application, 4242, which is also the id tests pass
    // when they take the focus away.
    Rig()
    {
        bridge.setSleeper(clock.sleeper());
        bridge.setNowForTesting(clock.nowFunction());
        workspace.setFrontmost(platform::RunningApplication{4242, QStringLiteral("org.example.Editor"), 7});
        field->setRole(QStringLiteral("AXTextField"));
        accessibility.setFocused(field, 4242);
    }

    // Runs a single Copy with the usual wait, without the accessibility read before it and without
    // a second try. Tests of the clipboard handling use it so that their result depends on one key
    // press.
    QCoro::Task<std::optional<QString>> copyOnce() { return bridge.copySelection(TextBridge::copyWait); }

    // Counts the Copy shortcuts sent so far. A press counts only with Command as its sole
    // modifier, so C with Command and Shift would not be taken for a Copy.
    int copies() const
    {
        int n = 0;
        for (const auto &p : keys.presses())
            n += p.keyCode == platform::KeyCode::C && p.modifiers == platform::Modifiers(platform::Modifier::Command);
        return n;
    }
};


// Turns "6,5" into location 6 and length 5, and an empty string into no range. Other text must
// hold a comma, since the second part is read without a check. Negative numbers pass through,
// which the row with location -1 relies on.
std::optional<TextRange> parseRange(const QString &s)
{
    if (s.isEmpty())
        return std::nullopt;
    const QStringList parts = s.split(QLatin1Char(','));
    return TextRange{parts.at(0).toLongLong(), parts.at(1).toLongLong()};
}

// A QVariant without a value means that the text is absent. QVariant("") is a text that is present
// but empty, and the two must stay apart because the bridge treats them differently.
std::optional<QString> optionalString(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

// The note for a first try that ran out of time. When the second try fails too, the log goes on
// with "read: nothing found" instead of repeating this one, so the rows list it once for two
// Copies.
const QString kNothing = QStringLiteral("read: Ctrl+C changed nothing in 1.0s");

} // namespace

// QTest stores column values in QVariant, so the item type has to be known to the meta-type system
// before a data function adds a column of it. The macro belongs at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(FakePasteboard::Item)

class TestTextBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows walk down the order of sources: the selected text attribute, then the selected
    // range cut out of the value, then a Copy. Each row leaves out or spoils the earlier sources
    // to show where the read ends up and which location it remembers.
    void selectedText_data()
    {
        QTest::addColumn<QVariant>("selected");   // AXSelectedText, null = absent
        QTest::addColumn<QString>("range");       // "location,length", "" = absent
        QTest::addColumn<QVariant>("value");      // AXValue, null = absent
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QVariant>("copyAnswer"); // text the application copies, null = ignores ⌘C
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<qint64>("lastRead");     // -1 = none
        QTest::addColumn<int>("copies");

        const QVariant none;
        // The value and range disagree with the selected text on purpose: units 6 to 10 of the
        // value are "ello ". Getting "Hello" shows that the attribute was used as it is, and zero
        // copies that the waiting clipboard answer was never asked for.
        QTest::newRow("selected text, no Copy") << QVariant("Hello") << "6,5" << QVariant("Say, Hello there") << true
                                                << QVariant("clipboard") << QVariant("Hello")
                                                << QStringList{"read: accessibility selected text"} << qint64(6) << 0;
        // The text is good without a range, but there is no location to remember.
        QTest::newRow("selected text without range") << QVariant("Hi there") << "" << none << true << none
                                                     << QVariant("Hi there")
                                                     << QStringList{"read: accessibility selected text"} << qint64(-1) << 0;
        // A range of length 0 is a caret and leaves no location behind, although its location 3 is
        // valid. The spaces around the text must survive, since a later replacement looks for
        // exactly this text.
        QTest::newRow("selected text, caret range") << QVariant(" padded ") << "3,0" << none << true << none
                                                    << QVariant(" padded ")
                                                    << QStringList{"read: accessibility selected text"} << qint64(-1) << 0;
        // White space alone does not count as a selection, so the read goes on to Copy. The
        // location 2 from the range is remembered all the same, and the log holds the notes of
        // both steps.
        QTest::newRow("blank selection falls back to Copy")
            << QVariant("  \n ") << "2,4" << none << true << QVariant("copied words") << QVariant("copied words")
            << QStringList{"read: accessibility selected text", "read: copied (try 1)"} << qint64(2) << 1;
        // Ranges count UTF-16 units. "Hi " takes 3 units and each emoji 2, so location 3 with
        // length 4 covers both emoji without splitting a surrogate pair.
        QTest::newRow("range cut from value, emoji whole")
            << none << "3,4" << QVariant(QString::fromUtf8("Hi \U0001F600\U0001F44D there")) << true << none
            << QVariant(QString::fromUtf8("\U0001F600\U0001F44D")) << QStringList{"read: accessibility range"}
            << qint64(3) << 0;
        // An empty selected text is passed over like a missing one. The remembered location is 0,
        // which is a real place in the text and must not be confused with no location.
        QTest::newRow("range cut when selected text is empty")
            << QVariant("") << "0,5" << QVariant("Hello world") << true << none << QVariant("Hello")
            << QStringList{"read: accessibility range"} << qint64(0) << 0;
        // 6 + 5 = 11 is exactly the length of "Hello world", so the end of a range may equal the
        // length of the value.
        QTest::newRow("range ending exactly at the value's end")
            << none << "6,5" << QVariant("Hello world") << true << none << QVariant("world")
            << QStringList{"read: accessibility range"} << qint64(6) << 0;
        // 2 + 10 = 12 lies beyond the 5 units of "short". The range is rejected as a whole instead
        // of being shortened to "ort", and its location is not remembered. The application ignores
        // Copy here, so both tries are used up.
        QTest::newRow("range past the value's end")
            << none << "2,10" << QVariant("short") << true << none << none
            << QStringList{"read: accessibility has no selection (AXTextField)", kNothing, "read: nothing found"}
            << qint64(-1) << 2;
        // A negative location is rejected before anything is cut, and the read falls back to Copy.
        QTest::newRow("negative location")
            << none << "-1,2" << QVariant("abc") << true << QVariant("abc") << QVariant("abc")
            << QStringList{"read: accessibility has no selection (AXTextField)", "read: copied (try 1)"} << qint64(-1) << 1;
        // With no value there is nothing to cut the range from, so its location 0 is not kept
        // either.
        QTest::newRow("range without value")
            << none << "0,3" << none << true << QVariant("x") << QVariant("x")
            << QStringList{"read: accessibility has no selection (AXTextField)", "read: copied (try 1)"} << qint64(-1) << 1;
        QTest::newRow("no focused element")
            << none << "" << none << false << QVariant("from Copy") << QVariant("from Copy")
            << QStringList{"read: no focused element", "read: copied (try 1)"} << qint64(-1) << 1;
        // Unlike a blank accessibility selection, blank text that arrives through Copy is accepted
        // as it is, because the application really did answer.
        QTest::newRow("Copy gives blank text, untrimmed")
            << none << "" << none << false << QVariant("  ") << QVariant("  ")
            << QStringList{"read: no focused element", "read: copied (try 1)"} << qint64(-1) << 1;
    }

    void selectedText()
    {
        QFETCH(QVariant, selected);
        QFETCH(QString, range);
        QFETCH(QVariant, value);
        QFETCH(bool, focused);
        QFETCH(QVariant, copyAnswer);
        QFETCH(QVariant, expected);
        QFETCH(QStringList, notes);
        QFETCH(qint64, lastRead);
        QFETCH(int, copies);

        // The log comes before the Rig, so the private profile and the diagnostics are in place
        // when the bridge is built, and they outlast it when both go out of scope.
        NoteLog log;
        Rig rig;
        // Only attributes that a row gives are set. The others stay unset on the field, which is
        // how "absent" reaches the bridge.
        if (!selected.isNull())
            rig.field->setSelectedText(selected.toString());
        if (auto r = parseRange(range))
            rig.field->setSelectedRange(*r);
        if (!value.isNull())
            rig.field->setValue(value.toString());
        if (!focused)
            rig.accessibility.setFocused(nullptr, 4242);
        // 40 ms lies between two polls of 25 ms, so the bridge has to wait and look again; the
        // answer is first seen at 50 ms of fake time.
        if (!copyAnswer.isNull())
            rig.app.answerCopyWithText(copyAnswer.toString(), 40ms);
        // Plays the user's own copy. It does not add to writeCount(), which is why the rows
        // without a Copy can expect a count of 0 at the end.
        rig.pasteboard.setText(QStringLiteral("user's clipboard"));

        const std::optional<QString> text = QCoro::waitFor(rig.bridge.selectedText());

        QCOMPARE(text, optionalString(expected));
        QCOMPARE(log.notes(), notes);
        QCOMPARE(rig.bridge.lastReadLocation(), lastRead < 0 ? std::nullopt : std::optional<qint64>(lastRead));
        QCOMPARE(rig.copies(), copies);
        // Holds for every row: a read that went through Copy has to put the user's text back
        // before it returns.
        QCOMPARE(rig.pasteboard.contentsAsMaps(), (QList<PasteboardItem>{{{QString(PT::PlainText), "user's clipboard"}}}));
        if (copies == 0)
            QCOMPARE(rig.pasteboard.writeCount(), 0); // a read through accessibility leaves the clipboard alone
    }

    // The field answers slowly in real time while a 5 ms timer runs on the main thread. If the
    // bridge asked the field directly on that thread, the timer could not fire before the answer
    // was there and the tick count would stay 0.
    void accessibilityWorkStaysOffTheMainThread()
    {
        NoteLog log;
        Rig rig;
        rig.field->setSelectedText(QStringLiteral("slow"));
        rig.field->setResponseDelay(150);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(5);

        QCOMPARE(QCoro::waitFor(rig.bridge.selectedText()), std::optional<QString>(QStringLiteral("slow")));
        QVERIFY(rig.field->callCount() > 0);
        QVERIFY(!rig.field->calledOnMainThread());
        QVERIFY(!rig.accessibility.systemWideElement()->calledOnMainThread());
        QVERIFY2(ticks > 0, "the event loop was blocked while the application was slow to answer");
        // A messaging timeout must have been set on the system-wide element, so that an
        // application that does not answer cannot hold up a read without limit.
        QCOMPARE(rig.accessibility.systemWideElement()->messagingTimeout(), std::optional<float>(0.3f));
    }

    // The bridge is destroyed while its read is still running. The fakes are separate locals here
    // instead of a Rig, because the bridge has to go away alone and before them.
    void destroyedWhileReading()
    {
        NoteLog log;
        platform::fake::FakeAccessibility accessibility;
        platform::fake::FakePasteboard pasteboard;
        platform::fake::KeyRecorder keys;
        platform::fake::FakeWorkspace workspace;
        auto field = FakeElement::create();
        // A blank selection would normally lead on to a Copy. It makes the test sharp: if the
        // coroutine carried on after the bridge was gone, a key press would show up below.
        field->setSelectedText(QStringLiteral("  "));
        field->setResponseDelay(50);
        accessibility.setFocused(field);
        auto bridge = std::make_unique<TextBridge>(accessibility, pasteboard, keys, workspace);

        // A QCoro::Task starts running as soon as it is called, so the read is already under way
        // here, and the 50 ms answer keeps it from being finished when the bridge is reset.
        QCoro::Task<std::optional<QString>> task = bridge->selectedText();
        bridge.reset(); // waits for the worker; the task is still suspended
        // The suspended coroutine is resumed only now, after its bridge has gone. It has to end
        // with no text and without touching the bridge's members.
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
        QVERIFY(keys.presses().isEmpty());
        QCOMPARE(pasteboard.writeCount(), 0);
    }

    void copyTries_data()
    {
        QTest::addColumn<int>("ignoredCopies");
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<int>("copies");
        // Fake time when the read returns. The clipboard is looked at every 25 ms, so this has to
        // be a multiple of 25; an answer that fell between two looks would be seen at the next
        // one.
        QTest::addColumn<int>("elapsedMs");

        const QString none = QString();
        // 0 ms elapsed means that the clipboard is looked at before the first sleep, not after it.
        QTest::newRow("first try, answered at once") << 0 << 0 << QVariant("sel") << QStringList{"read: copied (try 1)"} << 1 << 0;
        QTest::newRow("first try, answered after 300 ms")
            << 0 << 300 << QVariant("sel") << QStringList{"read: copied (try 1)"} << 1 << 300;
        // The first Copy is ignored and costs its full 1000 ms; the second is answered 100 ms
        // later, which makes 1100.
        QTest::newRow("second try") << 1 << 100 << QVariant("sel") << QStringList{kNothing, "read: copied (try 2)"} << 2 << 1100;
        // The answer to the first Copy arrives at 1500 ms, halfway through the second try. The
        // second Copy's own answer would be due only at 2500, so the late change has to be
        // accepted whichever press caused it.
        QTest::newRow("first answer late, seen by the second try")
            << 0 << 1500 << QVariant("sel") << QStringList{kNothing, "read: copied (try 2)"} << 2 << 1500;
        // Both Copies are ignored, so the read ends after two full waits of 1000 ms.
        QTest::newRow("never answered") << 2 << 0 << QVariant() << QStringList{kNothing, "read: nothing found"} << 2 << 2000;
    }

    void copyTries()
    {
        QFETCH(int, ignoredCopies);
        QFETCH(int, answerDelayMs);
        QFETCH(QVariant, expected);
        QFETCH(QStringList, notes);
        QFETCH(int, copies);
        QFETCH(int, elapsedMs);

        NoteLog log;
        Rig rig;
        // Without a focused element the read goes straight to Copy. That is also where the first
        // expected note of each row comes from.
        rig.accessibility.setFocused(nullptr, 4242);
        rig.app.answerCopyWithText(QStringLiteral("sel"), std::chrono::milliseconds(answerDelayMs));
        rig.app.ignoreFirstCopies(ignoredCopies);

        const std::optional<QString> text = QCoro::waitFor(rig.bridge.selectedText());
        QCOMPARE(text, optionalString(expected));
        QStringList expectedNotes{"read: no focused element"};
        expectedNotes += notes;
        QCOMPARE(log.notes(), expectedNotes);
        QCOMPARE(rig.copies(), copies);
        // The wait polls every 25 ms and gives up after a second per try.
        QCOMPARE(qint64(rig.clock.elapsed().count()), qint64(elapsedMs));
        for (auto d : rig.clock.sleeps())
            QCOMPARE(d, 25ms);
    }

    void noCopyWithoutKeysOrClipboard_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::addColumn<bool>("clipboard");
        QTest::addColumn<QString>("note");
        QTest::newRow("no keys") << false << true << "read: no Copy here, keys cannot be sent";
        QTest::newRow("no clipboard") << true << false << "read: no Copy here, the clipboard cannot be reached";
    }

    // Where a Copy cannot work, nothing is sent to the application and nothing waited for.
    void noCopyWithoutKeysOrClipboard()
    {
        QFETCH(bool, keys);
        QFETCH(bool, clipboard);
        QFETCH(QString, note);

        NoteLog log;
        Rig rig;
        rig.accessibility.setFocused(nullptr, 4242);
        rig.keys.setCanPost(keys);
        rig.pasteboard.setAvailable(clipboard);
        // The application would answer at once. If a Copy were sent in spite of the missing keys
        // or clipboard, the text "sel" would come back and give it away.
        rig.app.answerCopyWithText(QStringLiteral("sel"), std::chrono::milliseconds(0));

        QCOMPARE(QCoro::waitFor(rig.bridge.selectedText()), std::nullopt);
        QCOMPARE(log.notes(), (QStringList{"read: no focused element", note}));
        QVERIFY(rig.keys.presses().isEmpty());
        QCOMPARE(rig.pasteboard.writeCount(), 0);
        // No fake time may pass: the bridge has to find out that Copy is impossible before it
        // starts to wait.
        QCOMPARE(qint64(rig.clock.elapsed().count()), qint64(0));
    }

    // The rows cover what makes a clipboard hard to put back: no items, several types in one item,
    // several items with the same type, bytes that are not text, and a type without data.
    void copyRestoresTheClipboard_data()
    {
        QTest::addColumn<QList<FakePasteboard::Item>>("before");
        QTest::addColumn<bool>("answers");

        // The length is given because the data holds NUL bytes. Without it the array would end at
        // the first of them, after 8 of the 16 bytes, and the test would no longer show that
        // binary data survives.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0binary", 16);
        // Restoring an empty clipboard means clearing it again, so that the copied text does not
        // stay behind.
        QTest::newRow("empty clipboard") << QList<FakePasteboard::Item>{} << true;
        QTest::newRow("text and image in one item")
            << QList<FakePasteboard::Item>{{{"image/png", png}, {QString(PT::PlainText), "caption"}}} << true;
        QTest::newRow("several items in order")
            << QList<FakePasteboard::Item>{{{"text/uri-list", "file:///a"}}, {{"text/uri-list", "file:///b"}},
                                           {{"application/x-private", QByteArray(3, '\0')}}}
            << true;
        // A type that was offered without data cannot be written back. The item itself still
        // counts, so the expected result is a list with one empty map.
        QTest::newRow("item whose only type has no data")
            << QList<FakePasteboard::Item>{{{"application/x-promise", std::nullopt}}} << true;
        QTest::newRow("application ignores Copy")
            << QList<FakePasteboard::Item>{{{"image/png", png}, {QString(PT::PlainText), "caption"}}} << false;
    }

    void copyRestoresTheClipboard()
    {
        QFETCH(QList<FakePasteboard::Item>, before);
        QFETCH(bool, answers);

        NoteLog log;
        Rig rig;
        rig.accessibility.setFocused(nullptr, 4242);
        rig.pasteboard.setItems(before);
        if (answers)
            rig.app.answerCopyWithText(QStringLiteral("copied"), 50ms);
        // Taken after the setup, so that only writes made by the bridge count.
        const int writesBefore = rig.pasteboard.writeCount();
        // Builds what a restore can bring back: one map for each item in the same order, leaving
        // out types without data. An item that loses all its types still adds an empty map, which
        // keeps the number of items equal.
        QList<PasteboardItem> expected;
        for (const FakePasteboard::Item &item : before) {
            PasteboardItem map;
            for (const auto &r : item) {
                if (r.data)
                    map.insert(r.type, *r.data);
            }
            expected.append(map);
        }

        const std::optional<QString> text = QCoro::waitFor(rig.copyOnce());

        // A restore is due only if the clipboard changed. When the application ignores Copy, a
        // write would itself disturb a clipboard that is still the user's.
        if (answers) {
            QCOMPARE(text, std::optional<QString>(QStringLiteral("copied")));
            QCOMPARE(rig.pasteboard.contentsAsMaps(), expected);
        } else {
            QCOMPARE(text, std::nullopt);
            QCOMPARE(rig.pasteboard.writeCount(), writesBefore); // not restored: nothing to undo
            QCOMPARE(rig.pasteboard.contents().size(), before.size());
        }
        // Accessibility calls run on a worker thread, but the clipboard must be used from the main
        // thread only.
        QVERIFY(!rig.pasteboard.usedOffMainThread());
    }

    // Plain text is preferred, then RTF, then HTML. Content with none of these, or marked as
    // secret, gives no text and a note that tells why.
    void copiedContent_data()
    {
        QTest::addColumn<FakePasteboard::Item>("copied");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("note");

        // HTML comes first in the item, so the choice has to follow the kind of text and not the
        // order in which the application offers it.
        QTest::newRow("plain text wins over rich")
            << FakePasteboard::Item{{"text/html", "<b>rich</b>"}, {QString(PT::PlainText), "plain"}} << QVariant("plain")
            << QString();
        // The escape \'e9 is é in the ANSI code page, and the font name in the font table must not
        // end up in the text.
        QTest::newRow("RTF only") << FakePasteboard::Item{{"text/rtf", "{\\rtf1\\ansi {\\fonttbl{\\f0 Helvetica;}}\\f0 Caf\\'e9}"}}
                                  << QVariant(QString::fromUtf8("Café")) << QString();
        // Data that is labelled RTF but does not parse as such must not end the search: the HTML
        // beside it is used, with its tags removed.
        QTest::newRow("broken RTF falls to HTML")
            << FakePasteboard::Item{{"text/rtf", "not rtf at all"}, {"text/html", "<p>from <i>html</i></p>"}}
            << QVariant("from html") << QString();
        // The note lists the offered types in their order, but none of their data.
        QTest::newRow("image only") << FakePasteboard::Item{{"image/png", "png"}, {"image/bmp", "bmp"}} << QVariant()
                                    << QStringLiteral("read: copied, but no text in [\"image/png\", \"image/bmp\"]");
        // Readable plain text is there, but the hint beside it wins. The note gives the reason
        // without repeating the text.
        QTest::newRow("password manager entry")
            << FakePasteboard::Item{{QString(PT::PlainText), "hunter2"}, {QString(PT::PasswordManagerHint), "secret"}}
            << QVariant() << QStringLiteral("read: copied, but marked secret");
    }

    void copiedContent()
    {
        QFETCH(FakePasteboard::Item, copied);
        QFETCH(QVariant, expected);
        QFETCH(QString, note);

        NoteLog log;
        Rig rig;
        rig.pasteboard.setText(QStringLiteral("mine"));
        rig.app.answerCopy({copied}, 30ms);

        QCOMPARE(QCoro::waitFor(rig.copyOnce()), optionalString(expected));
        // Success leaves no note here, because "read: copied (try 1)" belongs to selectedText(),
        // which counts the tries, and not to the single Copy used in this test.
        QCOMPARE(log.notes(), note.isEmpty() ? QStringList{} : QStringList{note});
        // The user's text has to return even when the copied content was turned down.
        QCOMPARE(rig.pasteboard.string(QString(PT::PlainText)), std::optional<QString>(QStringLiteral("mine")));
    }

    // The bridge switches on ManualAccessibility once for each process and remembers the process
    // id. Two reads therefore make a single write on the application's element, and a third read
    // writes again only because the id was forgotten in between.
    void exposesEachApplicationOnce()
    {
        NoteLog log;
        Rig rig;
        rig.field->setSelectedText(QStringLiteral("text"));
        auto appElement = rig.accessibility.applicationElement(4242);

        QCoro::waitFor(rig.bridge.selectedText());
        QCoro::waitFor(rig.bridge.selectedText());
        QCOMPARE(appElement->writes().size(), 1);
        QCOMPARE(appElement->writes().first().first, QString(ax::ManualAccessibility));
        QCOMPARE(appElement->writes().first().second, platform::AXValue(true));
        QCOMPARE(rig.bridge.exposedPIDs(), QSet<qint64>{4242});

        // Terminated and relaunched with the same process id: switched on again.
        rig.bridge.forgetApplication(4242);
        QCoro::waitFor(rig.bridge.selectedText());
        QCOMPARE(appElement->writes().size(), 2);
    }

    // ensureSelected() leaves a matching selection alone. Otherwise it looks for the old text in
    // the value and selects the occurrence nearest to the location of the last read. The status
    // tells "lost", where the search found nothing, from "unknown", where it could not search or
    // select.
    void ensureSelected_data()
    {
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<qint64>("lastRead"); // -1: the text was read through Copy
        QTest::addColumn<bool>("canSelect");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("selectedRange"); // "" = nothing set

        const QVariant none;
        // hits at 0, 38 and 42
        const QString three = QStringLiteral("cat") + QString(35, QLatin1Char('.')) + QStringLiteral("cat.cat");
        QTest::newRow("already selected") << QVariant("word") << QVariant("a word") << "word" << qint64(2) << true << "kept" << "";
        // Line ends are compared in one common form. Otherwise an application that reports CR LF
        // would seem to have lost a selection that is still there.
        QTest::newRow("CR LF against LF") << QVariant("one\r\ntwo\rthree") << none << "one\ntwo\nthree" << qint64(-1) << true
                                          << "kept" << "";
        // Location 40 is 2 away from both 38 and 42, and the earlier one wins.
        QTest::newRow("tie: the earlier occurrence") << QVariant("") << QVariant(three) << "cat" << qint64(40) << true
                                                     << "reselected (3 found)" << "38,3";
        // Location 41 is 3 away from 38 but 1 away from 42, so the later occurrence is taken.
        QTest::newRow("nearest after") << QVariant("") << QVariant(three) << "cat" << qint64(41) << true
                                       << "reselected (3 found)" << "42,3";
        // A read through Copy leaves no location to measure from, so the first of the two
        // occurrences, at 0 and 8, is chosen.
        QTest::newRow("read through Copy: the first") << none << QVariant("dog and dog") << "dog" << qint64(-1) << true
                                                      << "reselected (2 found)" << "0,3";
        // The search goes on behind each hit, so "aa" is found at 0 and 2. Overlapping hits would
        // give four, and 3 would then be the nearest to 4.
        QTest::newRow("occurrences do not overlap") << none << QVariant("aaaaa") << "aa" << qint64(4) << true
                                                    << "reselected (2 found)" << "2,2";
        // Each emoji takes 2 units, which puts the two hits at 3 and 8. From location 6 the second
        // is nearer, by 2 against 3. Counted in whole characters it would be at 6, and the wrong
        // place would be selected.
        QTest::newRow("offsets in UTF-16 units") << none << QVariant(QString::fromUtf8("\U0001F600 x \U0001F600 x")) << "x"
                                                 << qint64(6) << true << "reselected (2 found)" << "8,1";
        QTest::newRow("lost") << QVariant("other") << QVariant("nothing here") << "gone" << qint64(0) << true
                              << "lost, original not found" << "";
        // An empty string would match at every position, so it is treated as not found.
        QTest::newRow("empty old text") << none << QVariant("some text") << "" << qint64(-1) << true
                                        << "lost, original not found" << "";
        QTest::newRow("no value") << QVariant("other") << none << "gone" << qint64(0) << true << "unknown (no value)" << "";
        // The text is found, but the range cannot be set, so the bridge cannot say that the right
        // text is selected.
        QTest::newRow("range cannot be set") << none << QVariant("dog") << "dog" << qint64(-1) << false
                                             << "unknown (can't select)" << "";
    }

    void ensureSelected()
    {
        QFETCH(QVariant, selected);
        QFETCH(QVariant, value);
        QFETCH(QString, oldText);
        QFETCH(qint64, lastRead);
        QFETCH(bool, canSelect);
        QFETCH(QString, status);
        QFETCH(QString, selectedRange);

        NoteLog log;
        Rig rig;
        // The remembered location has no setter in use here, so a real accessibility read puts it
        // in place. The range needs a length above 0, since a caret leaves no location.
        if (lastRead >= 0) {
            // An earlier accessibility read left its location behind.
            rig.field->setSelectedText(QStringLiteral("x"));
            rig.field->setSelectedRange({lastRead, 1});
            QVERIFY(rig.bridge.accessibilitySelectedText());
            QCOMPARE(rig.bridge.lastReadLocation(), std::optional<qint64>(lastRead));
            // The range is removed again, so that only the remembered location can steer the
            // search.
            rig.field->set(ax::SelectedTextRange, std::nullopt);
        }
        rig.field->set(ax::SelectedText, selected.isNull() ? std::nullopt : std::optional<platform::AXValue>(selected.toString()));
        rig.field->set(ax::Value, value.isNull() ? std::nullopt : std::optional<platform::AXValue>(value.toString()));
        rig.field->setSettable(ax::SelectedTextRange, canSelect);

        QCOMPARE(rig.bridge.ensureSelected(oldText), status);
        const auto writes = rig.field->writes();
        if (selectedRange.isEmpty()) {
            // In the row where the range cannot be set, an attempted write may have been recorded,
            // so only the other rows insist on none.
            QVERIFY(writes.isEmpty() || !canSelect);
        } else {
            // Selecting takes exactly one write, and it changes the range and not the text.
            QCOMPARE(writes.size(), 1);
            QCOMPARE(writes.first().first, QString(ax::SelectedTextRange));
            QCOMPARE(writes.first().second, platform::AXValue(*parseRange(selectedRange)));
        }
    }

    void ensureSelectedWithoutFocus()
    {
        NoteLog log;
        Rig rig;
        rig.accessibility.setFocused(nullptr, 4242);
        QCOMPARE(rig.bridge.ensureSelected(QStringLiteral("x")), QStringLiteral("unknown (no focused element)"));
    }

    void replaceSelection_data()
    {
        QTest::addColumn<QList<FakePasteboard::Item>>("before");
        // Counted in fake time from the paste, which is followed by a wait of 1200 ms. 600 falls
        // in the middle of it and 1199 one millisecond before its end.
        QTest::addColumn<int>("userCopiesAtMs"); // -1: the user copies nothing
        QTest::addColumn<bool>("restored");

        const QList<FakePasteboard::Item> image{{{"image/png", QByteArray("\x89PNG\0\1", 6)}, {QString(PT::PlainText), "t"}}};
        QTest::newRow("clipboard restored") << image << -1 << true;
        QTest::newRow("empty clipboard cleared again") << QList<FakePasteboard::Item>{} << -1 << true;
        QTest::newRow("user copies during the wait") << image << 600 << false;
        QTest::newRow("user copies just before the end") << image << 1199 << false;
    }

    void replaceSelection()
    {
        QFETCH(QList<FakePasteboard::Item>, before);
        QFETCH(int, userCopiesAtMs);
        QFETCH(bool, restored);

        NoteLog log;
        Rig rig;
        // The field is not marked as directly editable, so the replacement has to take the way
        // through the clipboard and the paste keys.
        rig.field->setSelectedText(QStringLiteral("Hallo"));
        rig.pasteboard.setItems(before);
        const QList<PasteboardItem> original = rig.pasteboard.contentsAsMaps();
        QList<PasteboardItem> atPaste;
        // Looks at the clipboard at the moment the paste keys go out, since that is when an
        // application would read it. The new text must already be there, and by the end of the
        // test it has been replaced again.
        rig.keys.addListener([&](const platform::fake::KeyRecorder::Press &p) {
            if (p.keyCode == platform::KeyCode::V)
                atPaste = rig.pasteboard.contentsAsMaps();
        });
        // The user's copy is scheduled from within the key press, so that its time counts from the
        // paste and not from the start of the test.
        if (userCopiesAtMs >= 0) {
            rig.keys.addListener([&](const platform::fake::KeyRecorder::Press &p) {
                if (p.keyCode == platform::KeyCode::V)
                    rig.clock.schedule(std::chrono::milliseconds(userCopiesAtMs),
                                       [&] { rig.pasteboard.setText(QStringLiteral("user's new copy")); });
            });
        }

        QCoro::waitFor(rig.bridge.replaceSelection(QStringLiteral("Hallo"), QStringLiteral("Hello")));

        QCOMPARE(log.notes(), (QStringList{"replace: selection kept", "replace: through paste"}));
        QCOMPARE(rig.keys.presses(), (QList<platform::fake::KeyRecorder::Press>{{platform::KeyCode::V, platform::Modifier::Command}}));
        QCOMPARE(atPaste, QList<PasteboardItem>{PasteboardSnapshot::pasteItem(QStringLiteral("Hello"))});
        QCOMPARE(rig.app.pasted(), QStringList{"Hello"});
        // After a paste there is no change to watch for, so the bridge sleeps once for the whole
        // 1200 ms instead of polling. Restoring sooner could make a slow application paste the
        // user's old clipboard.
        QCOMPARE(rig.clock.sleeps(), QList<std::chrono::milliseconds>{1200ms});
        // The old contents come back only if the clipboard still holds what the bridge wrote. If
        // the user has copied something since, the newer copy must stay.
        if (restored)
            QCOMPARE(rig.pasteboard.contentsAsMaps(), original);
        else
            QCOMPARE(rig.pasteboard.string(QString(PT::PlainText)), std::optional<QString>(QStringLiteral("user's new copy")));
        QVERIFY(!rig.pasteboard.usedOffMainThread());
    }

    void exitDuringAWaitRestoresTheClipboardFirst_data()
    {
        QTest::addColumn<bool>("replace");      // else a Copy read that the application answers late
        QTest::addColumn<int>("userCopiesAtMs"); // -1: nobody copies
        QTest::addColumn<bool>("restored");
        QTest::newRow("during a Replace's wait") << true << -1 << true;
        QTest::newRow("during a Replace's wait, after the user copied") << true << 300 << false;
        // The application's answer would come at 900 ms, within the usual wait of one second but
        // after the exit at 600 ms.
        QTest::newRow("during a Copy read's wait") << false << -1 << true;
    }

    void exitDuringAWaitRestoresTheClipboardFirst()
    {
        QFETCH(bool, replace);
        QFETCH(int, userCopiesAtMs);
        QFETCH(bool, restored);

        NoteLog log;
        Rig rig;
        const QList<FakePasteboard::Item> users{{{"image/png", QByteArray("\x89PNG\0\1", 6)}, {QString(PT::PlainText), "mine"}}};
        rig.pasteboard.setItems(users);
        const QList<PasteboardItem> original = rig.pasteboard.contentsAsMaps();
        // Counts from now, so a copy at 300 ms is on the clipboard before the process is told to
        // end at 600 ms.
        if (userCopiesAtMs >= 0)
            rig.clock.schedule(std::chrono::milliseconds(userCopiesAtMs), [&] { rig.pasteboard.setText(QStringLiteral("user's new copy")); });
        // The process is told to end 600 ms in: before the Replace's 1.2 s, before the
        // application's late answer to Copy.
        QList<PasteboardItem> atExit;
        // The contents are recorded inside the same callback, directly after the hand-over. A
        // restore that came only when the wait ended would be too late for a process that is
        // exiting, and this is what would show it.
        rig.clock.schedule(600ms, [&] {
            rig.pasteboard.handOverBeforeExit();
            atExit = rig.pasteboard.contentsAsMaps();
        });
        int writesAtEnd = 0;
        if (replace) {
            rig.field->setSelectedText(QStringLiteral("Hallo"));
            QCoro::waitFor(rig.bridge.replaceSelection(QStringLiteral("Hallo"), QStringLiteral("Hello")));
        } else {
            rig.app.answerCopyWithText(QStringLiteral("selected"), 900ms);
            QCOMPARE(QCoro::waitFor(rig.copyOnce()), std::nullopt); // nothing reaches a process on its way out
        }
        writesAtEnd = rig.pasteboard.writeCount();

        if (restored)
            QCOMPARE(atExit, original);
        else
            QCOMPARE(rig.pasteboard.string(QString(PT::PlainText)), std::optional<QString>(QStringLiteral("user's new copy")));
        QCOMPARE(rig.bridge.pendingRestoreCount(), 0);
        // The note appears in each row, also where the user has copied in the meantime: the
        // waiting restore is settled early there too, but the user's text is left in place.
        QCOMPARE(log.notes().contains(QStringLiteral("clipboard: restored early (1 pending)")), true);
        // Nothing is restored a second time when the wait ends.
        rig.clock.advance(5000ms);
        QCOMPARE(rig.pasteboard.writeCount(), writesAtEnd);
    }

    // Direct editing of the field comes first, then paste, and if neither is possible the text
    // stays as it was. The notes of each row spell out the steps that were tried on the way.
    void replaceRoute_data()
    {
        // The field holds "Say: \tHallo Welt\n!"; the read text keeps its white space.
        QTest::addColumn<QString>("selected");  // AXSelectedText now
        QTest::addColumn<QVariant>("settable"); // AXSelectedText settable; null: the question fails
        QTest::addColumn<QString>("edit");      // what a write of it does: splice, refuse, ignore, garble
        QTest::addColumn<bool>("keys");         // keys can be sent
        QTest::addColumn<bool>("clipboard");    // the clipboard can be reached
        QTest::addColumn<int>("route");         // ReplaceOutcome::Route
        QTest::addColumn<int>("failure");       // ReplaceOutcome::Failure
        QTest::addColumn<QString>("valueAfter");
        QTest::addColumn<QStringList>("notes");

        using R = TextBridge::ReplaceOutcome::Route;
        using F = TextBridge::ReplaceOutcome::Failure;
        // These 13 units begin and end with white space. If the bridge trimmed the text anywhere,
        // the value after an edit would differ from the expected one.
        const QString old = QStringLiteral(" \tHallo Welt\n");
        const QString before = QStringLiteral("Say:") + old + QStringLiteral("!");
        const QString edited = QStringLiteral("Say: \tHello world\n!");
        const QString kept = QStringLiteral("replace: selection kept"), viaText = QStringLiteral("replace: through editable text"),
                      viaPaste = QStringLiteral("replace: through paste"), unchanged = QStringLiteral("replace: editable text unchanged"),
                      noKeys = QStringLiteral("replace: nothing replaced, keys cannot be sent"),
                      noClipboard = QStringLiteral("replace: nothing replaced, the clipboard cannot be reached");
        const QVariant unknown;

        QTest::newRow("editable text, white space kept") << old << QVariant(true) << "splice" << true << true << int(R::editableText)
                                                         << int(F::none) << edited << QStringList{kept, viaText};
        // An edit through accessibility needs no key press, so missing keys must not stop it.
        QTest::newRow("editable text without keys") << old << QVariant(true) << "splice" << false << true << int(R::editableText)
                                                    << int(F::none) << edited << QStringList{kept, viaText};
        // The field reports no selection, so the old text is searched in the value and selected
        // first. Without that step the edit would insert at the caret instead of replacing.
        QTest::newRow("selection gone, found again, edited")
            << QString() << QVariant(true) << "splice" << true << true << int(R::editableText) << int(F::none) << edited
            << QStringList{QStringLiteral("replace: selection reselected (1 found)"), viaText};
        // The selection is checked a second time before the paste, because the failed edit may
        // have disturbed it; hence "selection kept" twice. The value stays as before, since the
        // fake application only records what is pasted.
        QTest::newRow("edit refused: paste") << old << QVariant(true) << "refuse" << true << true << int(R::paste) << int(F::none)
                                             << before << QStringList{kept, unchanged, kept, viaPaste};
        // The write reports success but changes nothing. The bridge therefore has to compare the
        // value itself and not rely on the result of the write.
        QTest::newRow("edit claimed but not made: paste") << old << QVariant(true) << "ignore" << true << true << int(R::paste)
                                                          << int(F::none) << before << QStringList{kept, unchanged, kept, viaPaste};
        QTest::newRow("not editable: paste") << old << QVariant(false) << "splice" << true << true << int(R::paste) << int(F::none)
                                             << before << QStringList{kept, viaPaste};
        // If the field cannot tell whether its selected text is settable, no edit is tried.
        QTest::newRow("settable unknown: paste") << old << unknown << "splice" << true << true << int(R::paste) << int(F::none) << before
                                                 << QStringList{kept, viaPaste};
        QTest::newRow("not editable, no keys: nothing") << old << QVariant(false) << "splice" << false << true << int(R::none)
                                                        << int(F::cannotEdit) << before << QStringList{kept, noKeys};
        // There is no second "selection kept" here: the keys are checked before the selection is
        // looked at again.
        QTest::newRow("edit refused, no keys: nothing") << old << QVariant(true) << "refuse" << false << true << int(R::none)
                                                        << int(F::cannotEdit) << before << QStringList{kept, unchanged, noKeys};
        QTest::newRow("not editable, no clipboard: nothing") << old << QVariant(false) << "splice" << true << false << int(R::none)
                                                             << int(F::cannotEdit) << before << QStringList{kept, noClipboard};
        // The value changed, but not into the expected text. A paste on top might put the new text
        // in twice, so the bridge stops and reports editedOtherwise.
        QTest::newRow("text changed otherwise: no paste on top")
            << old << QVariant(true) << "garble" << true << true << int(R::none) << int(F::editedOtherwise) << QStringLiteral("Say: !")
            << QStringList{kept, QStringLiteral("replace: editable text changed otherwise, nothing pasted")};
    }

    void replaceRoute()
    {
        QFETCH(QString, selected);
        QFETCH(QVariant, settable);
        QFETCH(QString, edit);
        QFETCH(bool, keys);
        QFETCH(bool, clipboard);
        QFETCH(int, route);
        QFETCH(int, failure);
        QFETCH(QString, valueAfter);
        QFETCH(QStringList, notes);

        NoteLog log;
        Rig rig;
        const QString old = QStringLiteral(" \tHallo Welt\n");
        rig.field->setValue(QStringLiteral("Say:") + old + QStringLiteral("!"));
        rig.field->setSelectedText(selected);
        // The old text starts after the 4 units of "Say:". An empty selection becomes a caret at
        // 0, so that the range does not contradict it.
        rig.field->setSelectedRange(selected.isEmpty() ? TextRange{0, 0} : TextRange{4, old.size()});
        rig.field->setSettable(ax::SelectedTextRange, true);
        rig.field->setSettable(ax::SelectedText, settable.isNull() ? std::nullopt : std::optional<bool>(settable.toBool()));
        // "splice" needs no branch, as it is what the fake field does by itself: the written text
        // replaces the selected range in the value. "refuse" makes the write fail, "ignore" lets
        // it succeed without effect, and "garble" leaves a different value.
        if (edit == QLatin1String("refuse"))
            rig.field->setWriteSucceeds(ax::SelectedText, false);
        else if (edit == QLatin1String("ignore"))
            rig.field->setWriteEffect(ax::SelectedText, [](FakeElement &, const platform::AXValue &) {});
        else if (edit == QLatin1String("garble"))
            rig.field->setWriteEffect(ax::SelectedText, [](FakeElement &e, const platform::AXValue &) { e.setValue(QStringLiteral("Say: !")); });
        rig.keys.setCanPost(keys);
        rig.pasteboard.setAvailable(clipboard);
        const QList<FakePasteboard::Item> users{{{"image/png", QByteArray("\x89PNG\0\1", 6)}, {QString(PT::PlainText), "mine"}}};
        rig.pasteboard.setItems(users);
        const QList<PasteboardItem> original = rig.pasteboard.contentsAsMaps();
        const int writesBefore = rig.pasteboard.writeCount();

        const TextBridge::ReplaceOutcome outcome
            = QCoro::waitFor(rig.bridge.replaceSelection(old, QStringLiteral(" \tHello world\n")));

        QCOMPARE(int(outcome.route), route);
        QCOMPARE(int(outcome.failure), failure);
        QCOMPARE(log.notes(), notes);
        QCOMPARE(TextBridge::string(*rig.field, ax::Value), std::optional<QString>(valueAfter));
        const bool pasted = outcome.route == TextBridge::ReplaceOutcome::Route::paste;
        QCOMPARE(rig.app.pasted(), pasted ? QStringList{QStringLiteral(" \tHello world\n")} : QStringList());
        // One press at most: the paste itself. The routes that edit directly or give up must not
        // send keys.
        QCOMPARE(rig.keys.presses().size(), pasted ? 1 : 0);
        // Whatever the route, the user's clipboard is what it was; only a paste ever wrote it.
        QCOMPARE(rig.pasteboard.contentsAsMaps(), original);
        if (!pasted)
            QCOMPARE(rig.pasteboard.writeCount(), writesBefore);
    }

    // The status of the selection does not decide whether to paste. With an empty old text nothing
    // can be found again, yet the new text still goes in wherever the application's selection or
    // caret is.
    void replacePastesWhateverTheStatus()
    {
        NoteLog log;
        Rig rig;
        rig.field->setValue(QStringLiteral("unrelated"));
        QCoro::waitFor(rig.bridge.replaceSelection(QString(), QStringLiteral("new")));
        QCOMPARE(log.notes(), (QStringList{"replace: selection lost, original not found", "replace: through paste"}));
        QCOMPARE(rig.app.pasted(), QStringList{"new"});
    }

    // At least one decimal is kept, so 1 becomes "1.0", while further digits such as those of 0.25
    // are not rounded away. The "1.0s" in the note about an unanswered Copy has this form.
    void formatSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("fraction") << 0.25 << "0.25";
        QTest::newRow("two") << 2.0 << "2.0";
    }

    void formatSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(TextBridge::formatSeconds(seconds), text);
    }

    // CR LF has to be taken as one break before lone CRs are converted, or it would turn into two.
    void normaliseLineEnds_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("CR LF") << "a\r\nb" << "a\nb";
        QTest::newRow("lone CR") << "a\rb" << "a\nb";
        // The LF stands for itself and the CR after it is a break of its own, so only CR followed
        // by LF forms a pair.
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << "a\n\nb";
        // The first CR stands alone and the second pairs with the LF, which makes two breaks and
        // not three.
        QTest::newRow("CR CR LF") << "a\r\r\nb" << "a\n\nb";
    }

    void normaliseLineEnds()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(TextBridge::normaliseLineEnds(input), output);
    }
};

// Creates the application object before the tests run; the timer and the awaited coroutines above
// depend on its event loop.
QTEST_MAIN(TestTextBridge)
#include "tst_textbridge.moc"
