// The X11 backend's fixed mappings: AT-SPI roles and states to AX roles, code points to
// UTF-16 offsets, pasteboard items to clipboard targets, key codes to keysyms.

#include "platform/atspi/atspiroles.h"
#include "platform/x11/x11keys.h"
#include "platform/x11/x11pasteboard.h"
#include "platform/x11/x11selectionreader.h"

#include <atspi/atspi-constants.h>

#include <X11/keysym.h>

#include <QtTest>

using platform::x11::AtspiFacts;
using platform::x11::AXRoles;

class X11MappingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The three flags are inputs beside the role, and the last two columns are the expected role
    // and subrole, where an empty subrole means none.
    void roles_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("axRole");
        QTest::addColumn<QString>("axSubrole");
        // One AT-SPI role gives several results in the four entry rows: search adds only a
        // subrole, multi-line turns the field into an area, and without editable it is static
        // text.
        QTest::newRow("GTK entry") << int(ATSPI_ROLE_ENTRY) << true << false << false << "AXTextField" << "";
        QTest::newRow("search entry") << int(ATSPI_ROLE_ENTRY) << true << false << true << "AXTextField" << "AXSearchField";
        QTest::newRow("multi-line entry") << int(ATSPI_ROLE_ENTRY) << true << true << false << "AXTextArea" << "";
        QTest::newRow("read-only entry") << int(ATSPI_ROLE_ENTRY) << false << false << false << "AXStaticText" << "";
        QTest::newRow("text view (mousepad)") << int(ATSPI_ROLE_TEXT) << true << true << false << "AXTextArea" << "";
        QTest::newRow("Qt line edit") << int(ATSPI_ROLE_TEXT) << true << false << false << "AXTextField" << "";
        // Read-only is decided before multi-line, so this is static text and not a text area.
        QTest::newRow("read-only text view") << int(ATSPI_ROLE_TEXT) << false << true << false << "AXStaticText" << "";
        QTest::newRow("password") << int(ATSPI_ROLE_PASSWORD_TEXT) << true << false << false << "AXTextField" << "AXSecureTextField";
        // Unlike other text, a password field keeps its role and secure subrole when read-only.
        // Falling back to static text here would lose the mark that isSecure() is checked against.
        QTest::newRow("read-only password") << int(ATSPI_ROLE_PASSWORD_TEXT) << false << false << false << "AXTextField"
                                            << "AXSecureTextField";
        QTest::newRow("combo box") << int(ATSPI_ROLE_COMBO_BOX) << false << false << false << "AXComboBox" << "";
        QTest::newRow("label") << int(ATSPI_ROLE_LABEL) << false << false << false << "AXStaticText" << "";
        QTest::newRow("terminal") << int(ATSPI_ROLE_TERMINAL) << false << false << false << "AXTerminal" << "";
        QTest::newRow("editable paragraph") << int(ATSPI_ROLE_PARAGRAPH) << true << false << false << "AXParagraph" << "";
        QTest::newRow("web page") << int(ATSPI_ROLE_DOCUMENT_WEB) << false << false << false << "AXWebArea" << "";
        // A role without a mapping of its own takes the words of its name, joined after AX: push
        // button becomes AXPushButton.
        QTest::newRow("other roles by name") << int(ATSPI_ROLE_PUSH_BUTTON) << false << false << false << "AXPushButton" << "";
        QTest::newRow("last role") << int(ATSPI_ROLE_PUSH_BUTTON_MENU) << false << false << false << "AXPushButtonMenu" << "";
        // A number that belongs to no role must give a defined answer rather than a lookup past
        // the known names.
        QTest::newRow("unknown number") << 9999 << false << false << false << "AXUnknown" << "";
    }

    void roles()
    {
        QFETCH(int, role);
        QFETCH(bool, editable);
        QFETCH(bool, multiLine);
        QFETCH(bool, search);
        QFETCH(QString, axRole);
        QFETCH(QString, axSubrole);
        const AtspiFacts facts{role, editable, multiLine, search};
        // The inner parentheses keep the macro from splitting the braced value at its comma.
        QCOMPARE(platform::x11::axRoles(facts), (AXRoles{axRole, axSubrole}));
        // The expected answer is derived from the subrole column, so each row also checks that
        // isSecure() and axRoles() agree.
        QCOMPARE(platform::x11::isSecure(facts), axSubrole == QLatin1String("AXSecureTextField"));
    }

    void onlyEditableNonTerminalsEditInPlace_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("edits");
        QTest::newRow("text view") << int(ATSPI_ROLE_TEXT) << true << true;
        QTest::newRow("read-only text view") << int(ATSPI_ROLE_TEXT) << false << false;
        QTest::newRow("terminal (VTE)") << int(ATSPI_ROLE_TERMINAL) << false << false;
        // The editable state alone is not enough: a terminal is refused even when it claims to be
        // editable.
        QTest::newRow("terminal marked editable") << int(ATSPI_ROLE_TERMINAL) << true << false;
        QTest::newRow("editable paragraph") << int(ATSPI_ROLE_PARAGRAPH) << true << true;
    }

    void onlyEditableNonTerminalsEditInPlace()
    {
        QFETCH(int, role);
        QFETCH(bool, editable);
        QFETCH(bool, edits);
        // Multi-line and search stay false, so only role and editable state vary in this test.
        QCOMPARE(platform::x11::editsInPlace(AtspiFacts{role, editable, false, false}), edits);
    }

    // Each row reads as the number of code points to step over and the UTF-16 offset that this
    // reaches.
    void offsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("codePoints");
        QTest::addColumn<int>("utf16");
        QTest::newRow("ascii") << QStringLiteral("Hello") << 3 << 3;
        // The letter takes one UTF-16 unit and the emoji a surrogate pair, so two code points end
        // at 1 + 2 = 3.
        QTest::newRow("after an emoji") << QStringLiteral("a😀b") << 2 << 3;
        QTest::newRow("two emoji") << QStringLiteral("😀😀x") << 2 << 4;
        // An offset beyond the text stops at its end: 5 becomes 2.
        QTest::newRow("past the end") << QStringLiteral("ab") << 5 << 2;
        // The accent is joined to the letter on screen but counted separately, so offsets follow
        // code points and not visible characters.
        QTest::newRow("combining mark is its own code point") << QStringLiteral("e\u0301x") << 2 << 2;
    }

    void offsets()
    {
        QFETCH(QString, text);
        QFETCH(int, codePoints);
        QFETCH(int, utf16);
        QCOMPARE(platform::x11::utf16Offset(text, codePoints), utf16);
        // The way back cannot restore a count beyond the text, hence the minimum: for "ab" and 5,
        // offset 2 gives 2 again.
        QCOMPARE(platform::x11::codePointOffset(text, utf16), std::min<qsizetype>(codePoints, platform::x11::codePointCount(text)));
    }

    void lonelySurrogateCountsAsOneCodePoint()
    {
        // A high surrogate followed by a letter forms no pair. It must count alone, because
        // treating it as half of a pair would swallow the "a" and give 2 instead of 3.
        const QString broken = QString(QChar(0xD83D)) + QStringLiteral("ab");
        QCOMPARE(platform::x11::codePointCount(broken), 3);
        QCOMPARE(platform::x11::utf16Offset(broken, 1), 1);
    }

    void pasteItemTargets()
    {
        platform::PasteboardItem item;
        item.insert(QString(platform::PasteboardType::PlainText), QByteArray("Grüße"));
        // This type carries its meaning by being present, with no bytes, so it must not be dropped
        // as empty.
        item.insert(QString(platform::PasteboardType::Transient), QByteArray());
        item.insert(QString(platform::PasteboardType::PasswordManagerHint), QByteArray("secret"));
        QMap<QString, QByteArray> targets;
        for (const auto &[name, bytes] : platform::x11::X11Pasteboard::targetsFor(item))
            targets.insert(name, bytes);
        QCOMPARE(targets.value(QStringLiteral("UTF8_STRING")), QByteArray("Grüße"));
        QCOMPARE(targets.value(QStringLiteral("text/plain")), QByteArray("Grüße"));
        // STRING is Latin-1 text: the word takes 5 bytes there and 7 in UTF-8, so copying the
        // UTF-8 bytes would fail here.
        QCOMPARE(targets.value(QStringLiteral("STRING")), QString::fromUtf8("Grüße").toLatin1());
        // Presence is checked apart from the value, as value() returns an empty array for a
        // missing key as well.
        QVERIFY(targets.contains(QString(platform::PasteboardType::Transient)));
        QCOMPARE(targets.value(QString(platform::PasteboardType::Transient)), QByteArray());
        QCOMPARE(targets.value(QString(platform::PasteboardType::PasswordManagerHint)), QByteArray("secret"));
    }

    void restoredTargetsStayAsSaved()
    {
        // A snapshot of another owner: its own text targets and bytes win, pseudo-targets go.
        platform::PasteboardItem saved;
        saved.insert(QStringLiteral("UTF8_STRING"), QByteArray("one"));
        saved.insert(QString(platform::PasteboardType::PlainText), QByteArray("one"));
        // Differs on purpose from the plain text "one": a STRING made anew from that text would
        // replace these bytes and be noticed below.
        saved.insert(QStringLiteral("STRING"), QByteArray("o\xe9"));
        saved.insert(QStringLiteral("image/png"), QByteArray("\x89PNG\0\1", 6));
        saved.insert(QStringLiteral("TARGETS"), QByteArray("junk"));
        QMap<QString, QByteArray> targets;
        for (const auto &[name, bytes] : platform::x11::X11Pasteboard::targetsFor(saved)) {
            // Checked before the insert because the map would silently replace an earlier entry.
            // Both the saved UTF8_STRING and the plain text could yield that target, and it must
            // be offered once.
            QVERIFY2(!targets.contains(name), qPrintable(name));
            targets.insert(name, bytes);
        }
        QCOMPARE(targets.value(QStringLiteral("STRING")), QByteArray("o\xe9"));
        QCOMPARE(targets.value(QStringLiteral("image/png")), QByteArray("\x89PNG\0\1", 6));
        QVERIFY(!targets.contains(QStringLiteral("TARGETS")));
    }

    void pseudoTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("pseudo");
        // These names ask the selection's owner for information or an action and hold no content
        // to save or offer.
        for (const char *t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY", "INSERT_SELECTION"})
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        // The password manager hint is a marker too, but it is ordinary data that has to be
        // carried along.
        for (const char *t : {"UTF8_STRING", "image/png", "text/uri-list", "x-kde-passwordManagerHint"})
            QTest::newRow(t) << QString::fromLatin1(t) << false;
    }

    void pseudoTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, pseudo);
        QCOMPARE(platform::x11::X11SelectionReader::isPseudoTarget(target), pseudo);
    }

    void keyCodes()
    {
        QCOMPARE(platform::x11::keysymForKeyCode(platform::KeyCode::C), quint32(XK_c));
        QCOMPARE(platform::x11::keysymForKeyCode(platform::KeyCode::V), quint32(XK_v));
        // Key code 0 is a real key, so it cannot be used to mean no key. In the result, 0 does
        // mean that there is no keysym.
        QCOMPARE(platform::x11::keysymForKeyCode(0), quint32(XK_a));
        QCOMPARE(platform::x11::keysymForKeyCode(10), quint32(0)); // no key on the ANSI layout
        // Codes far outside the known range get the same 0 as a gap within it.
        QCOMPARE(platform::x11::keysymForKeyCode(500), quint32(0));
    }
};

QTEST_GUILESS_MAIN(X11MappingTest)
#include "tst_x11mapping.moc"
