/*
 * Checks how a shortcut is written to and read from JSON, how it is shown as text, and how its key
 * codes and modifier bits map to event flags, X modifiers and X keysyms. Functions ending in _data
 * fill a table, and Qt Test runs the slot of the same name once per row. The tests build their
 * values in place and share no state, so they can run in any order. Most mappings are checked in
 * both directions, since a code that does not come back unchanged would make a stored shortcut
 * fire on another key.
 */
#include "settings/keycodes.h"
#include "settings/shortcut.h"

#include <QTest>

class TestShortcut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedFormKeepsItsMemberOrder()
    {
        // Compared as bytes, so member order and the absence of blanks both count. A QJsonObject
        // would sort the members as key, keyCode, modifiers and fail here. 768 is 0x300, the bits
        // 0x200 and 0x100 that display as ⇧⌘.
        QCOMPARE(ShortcutActions::defaultShortcut(ShortcutAction::Translate).toJson(),
                 QByteArray(R"({"keyCode":14,"modifiers":768,"key":"E"})"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::newRow("default translate") << ShortcutActions::defaultShortcut(ShortcutAction::Translate);
        QTest::newRow("default screenshot") << ShortcutActions::defaultShortcut(ShortcutAction::Screenshot);
        QTest::newRow("return") << Shortcut{36, Shortcut::command, QStringLiteral("↩")};
        // Both characters must be escaped in JSON; pasted in raw they would end the string early
        // or start a bogus escape.
        QTest::newRow("quote and backslash") << Shortcut{39, Shortcut::control | Shortcut::option, QStringLiteral("\"\\")};
        // Zero and the empty string are real values here and must not be taken for missing
        // members.
        QTest::newRow("no modifiers, empty key") << Shortcut{0, 0, QString()};
        // A negative code and 2^40 show that neither number is squeezed through an unsigned or
        // 32-bit type. 2^40 is still below 2^53, so a double holds it exactly.
        QTest::newRow("large numbers") << Shortcut{-5, (qint64(1) << 40), QStringLiteral("F5")};
    }

    void roundTrip()
    {
        QFETCH(Shortcut, shortcut);
        // fromJson returns an optional; wrapping the expected value makes a failed parse a plain
        // mismatch instead of an access to an empty optional.
        QCOMPARE(Shortcut::fromJson(shortcut.toJson()), std::optional(shortcut));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::optional<Shortcut>>("expected");
        const std::optional<Shortcut> none;
        const auto e = std::optional(Shortcut{14, 768, QStringLiteral("E")});
        QTest::newRow("stored order") << QByteArray(R"({"keyCode":14,"modifiers":768,"key":"E"})") << e;
        QTest::newRow("any order") << QByteArray(R"({"key":"E","modifiers":768,"keyCode":14})") << e;
        QTest::newRow("extra member") << QByteArray(R"({"key":"E","modifiers":768,"keyCode":14,"x":1})") << e;
        // JSON has one number type, so 14.0 counts as the integer 14, while the 1.5 further down
        // is refused.
        QTest::newRow("integral float") << QByteArray(R"({"keyCode":14.0,"modifiers":768,"key":"E"})") << e;
        // Reading is all or nothing: one absent or mistyped member gives nullopt, with no default
        // filled in.
        QTest::newRow("missing key") << QByteArray(R"({"keyCode":14,"modifiers":768})") << none;
        QTest::newRow("missing keyCode") << QByteArray(R"({"modifiers":768,"key":"E"})") << none;
        QTest::newRow("missing modifiers") << QByteArray(R"({"keyCode":14,"key":"E"})") << none;
        QTest::newRow("keyCode as string") << QByteArray(R"({"keyCode":"14","modifiers":768,"key":"E"})") << none;
        QTest::newRow("modifiers fractional") << QByteArray(R"({"keyCode":14,"modifiers":1.5,"key":"E"})") << none;
        QTest::newRow("modifiers null") << QByteArray(R"({"keyCode":14,"modifiers":null,"key":"E"})") << none;
        QTest::newRow("key as number") << QByteArray(R"({"keyCode":14,"modifiers":768,"key":5})") << none;
        // 1e300 is a whole number as a double but far outside qint64, so the range has to be
        // checked before the conversion.
        QTest::newRow("keyCode too large") << QByteArray(R"({"keyCode":1e300,"modifiers":768,"key":"E"})") << none;
        QTest::newRow("array") << QByteArray(R"([14,768,"E"])") << none;
        QTest::newRow("cut off") << QByteArray("{\"keyCode\":14,\"modif") << none;
        QTest::newRow("empty") << QByteArray() << none;
        // The length is given because the data starts with a NUL byte; without it the array would
        // be empty and repeat the row above.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3) << none;
    }

    void reading()
    {
        QFETCH(QByteArray, data);
        QFETCH(std::optional<Shortcut>, expected);
        QCOMPARE(Shortcut::fromJson(data), expected);
    }

    void display_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::addColumn<QString>("symbols");
        QTest::addColumn<QString>("desktop");
        QTest::newRow("default translate") << ShortcutActions::defaultShortcut(ShortcutAction::Translate) << "⇧⌘E"
                                           << "Ctrl+Shift+E";
        QTest::newRow("default screenshot") << ShortcutActions::defaultShortcut(ShortcutAction::Screenshot) << "⇧⌘2"
                                            << "Ctrl+Shift+2";
        // The symbols come in the fixed order ⌃⌥⇧⌘ for 0x1000, 0x800, 0x200 and 0x100. In the
        // desktop form command turns into Ctrl and control into Super, so the words do not follow
        // the order of the symbols.
        QTest::newRow("all four") << Shortcut{40, 0x1000 | 0x800 | 0x200 | 0x100, QStringLiteral("K")} << "⌃⌥⇧⌘K"
                                  << "Ctrl+Alt+Shift+Super+K";
        QTest::newRow("control is Super") << Shortcut{14, Shortcut::control, QStringLiteral("E")} << "⌃E" << "Super+E";
        QTest::newRow("function key") << Shortcut{96, Shortcut::command, QStringLiteral("F5")} << "⌘F5" << "Ctrl+F5";
        QTest::newRow("space") << Shortcut{49, Shortcut::option, QStringLiteral("Space")} << "⌥Space" << "Alt+Space";
        QTest::newRow("return") << Shortcut{36, Shortcut::command, QStringLiteral("↩")} << "⌘↩" << "Ctrl+Return";
        QTest::newRow("page down") << Shortcut{121, Shortcut::shift, QStringLiteral("⇟")} << "⇧⇟" << "Shift+Page Down";
        // Command is named first in the expression, yet ⌥ is shown before ⌘: the order comes from
        // the display code. The desktop form also spells out the arrow.
        QTest::newRow("left") << Shortcut{123, Shortcut::command | Shortcut::option, QStringLiteral("←")} << "⌥⌘←"
                              << "Ctrl+Alt+Left";
        QTest::newRow("no modifiers") << Shortcut{14, 0, QStringLiteral("E")} << "E" << "E";
        // Bit 0x1 belongs to none of the four modifiers, and both forms leave it out instead of
        // failing.
        QTest::newRow("unknown bits ignored") << Shortcut{14, 0x1 | Shortcut::command, QStringLiteral("E")} << "⌘E" << "Ctrl+E";
    }

    void display()
    {
        QFETCH(Shortcut, shortcut);
        QFETCH(QString, symbols);
        QFETCH(QString, desktop);
        QCOMPARE(shortcut.display(), symbols);
        QCOMPARE(shortcut.desktopDisplay(), desktop);
    }

    void names_data()
    {
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<QString>("characters");
        QTest::addColumn<QString>("expected");
        QTest::newRow("letter") << qint64(14) << "e" << "E";
        QTest::newRow("digit") << qint64(19) << "2" << "2";
        QTest::newRow("space") << qint64(49) << " " << "Space";
        // The typed character is a carriage return, which cannot be shown, so a symbol stands in
        // for it.
        QTest::newRow("return") << qint64(36) << "\r" << "↩";
        // With no characters to go by, the name has to come from the key code. Code 10 below has
        // no such name and falls back to a question mark.
        QTest::newRow("F12") << qint64(111) << "" << "F12";
        QTest::newRow("forward delete") << qint64(117) << "\x7f" << "⌦";
        QTest::newRow("non-ASCII") << qint64(41) << "ö" << "Ö";
        QTest::newRow("no characters") << qint64(10) << "" << "?";
    }

    void names()
    {
        QFETCH(qint64, keyCode);
        QFETCH(QString, characters);
        QFETCH(QString, expected);
        QCOMPARE(Shortcut::name(keyCode, characters), expected);
    }

    void specialKeysHaveKeysyms()
    {
        QCOMPARE(Shortcut::specialKeys().size(), 25);
        for (auto it = Shortcut::specialKeys().begin(); it != Shortcut::specialKeys().end(); ++it) {
            const auto sym = KeyCodes::keysym(it.key());
            // Returns from the test on an empty result, so the dereference below is reached only
            // with a value. The message names the key that has no keysym.
            QVERIFY2(sym, qPrintable(it.value()));
            QCOMPARE(KeyCodes::keyCode(*sym), std::optional(it.key()));
        }
    }

    void eventFlags()
    {
        const Shortcut s{14, Shortcut::shift | Shortcut::command, QStringLiteral("E")};
        QCOMPARE(s.eventFlags(), qint64(0x20000 | 0x100000));
        // Counts through all 16 combinations of the four modifiers, one bit of mods for each. For
        // mods = 5, bits 1 and 4 are set, giving control | shift. Each combination must survive
        // the way to event flags and back, then to X modifiers and back.
        for (qint64 mods = 0; mods < 16; ++mods) {
            const qint64 carbon = ((mods & 1) ? Shortcut::control : 0) | ((mods & 2) ? Shortcut::option : 0)
                | ((mods & 4) ? Shortcut::shift : 0) | ((mods & 8) ? Shortcut::command : 0);
            QCOMPARE(Shortcut::modifiersFromEventFlags(Shortcut{0, carbon, {}}.eventFlags()), carbon);
            QCOMPARE(KeyCodes::carbonModifiers(KeyCodes::xModifiers(carbon)), carbon);
        }
        // The same swap as in the desktop text: command is held as Ctrl and control as Super.
        // Changing one side alone would show a key that does not trigger the shortcut.
        QCOMPARE(KeyCodes::xModifiers(Shortcut::command | Shortcut::shift), KeyCodes::xControl | KeyCodes::xShift);
        QCOMPARE(KeyCodes::xModifiers(Shortcut::control), KeyCodes::xSuper);
        // Num Lock (Mod2) and Caps Lock do not change the shortcut.
        QCOMPARE(KeyCodes::carbonModifiers(KeyCodes::xControl | 0x10 | 0x2), Shortcut::command);
    }

    void actions()
    {
        QCOMPARE(ShortcutActions::hotKeyId(ShortcutAction::Translate), 2u);
        QCOMPARE(ShortcutActions::hotKeyId(ShortcutAction::Screenshot), 3u);
        QCOMPARE(ShortcutActions::others(ShortcutAction::Translate), QList<ShortcutAction>{ShortcutAction::Screenshot});
        QCOMPARE(ShortcutActions::storageKey(ShortcutAction::Screenshot), QStringLiteral("shortcut.screenshot"));
        QCOMPARE(ShortcutActions::fromRawValue(QStringLiteral("translate")), std::optional(ShortcutAction::Translate));
        // Raw values match by exact letter case; anything else gives nullopt.
        QCOMPARE(ShortcutActions::fromRawValue(QStringLiteral("Translate")), std::nullopt);
    }

    void keyCodes_data()
    {
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<quint32>("keysym");
        // Key code 0 is a real key, so "no such key" has to be an empty optional and not zero.
        // Letters map to the lower-case keysym.
        QTest::newRow("A") << qint64(0) << quint32('a');
        QTest::newRow("E") << qint64(14) << quint32('e');
        QTest::newRow("Z") << qint64(6) << quint32('z');
        QTest::newRow("Q") << qint64(12) << quint32('q');
        QTest::newRow("2") << qint64(19) << quint32('2');
        // The codes do not follow the digits: 5 is 23 and 6 is 22, so they cannot be computed from
        // one another.
        QTest::newRow("5") << qint64(23) << quint32('5');
        QTest::newRow("6") << qint64(22) << quint32('6');
        QTest::newRow("0") << qint64(29) << quint32('0');
        QTest::newRow("minus") << qint64(27) << quint32('-');
        QTest::newRow("grave") << qint64(50) << quint32('`');
        QTest::newRow("space") << qint64(49) << quint32(0x20);
        QTest::newRow("return") << qint64(36) << quint32(0xff0d);
        QTest::newRow("tab") << qint64(48) << quint32(0xff09);
        QTest::newRow("backspace") << qint64(51) << quint32(0xff08);
        QTest::newRow("escape") << qint64(53) << quint32(0xff1b);
        QTest::newRow("forward delete") << qint64(117) << quint32(0xffff);
        QTest::newRow("home") << qint64(115) << quint32(0xff50);
        QTest::newRow("page up") << qint64(116) << quint32(0xff55);
        QTest::newRow("left") << qint64(123) << quint32(0xff51);
        QTest::newRow("down") << qint64(125) << quint32(0xff54);
        QTest::newRow("F1") << qint64(122) << quint32(0xffbe);
        QTest::newRow("F5") << qint64(96) << quint32(0xffc2);
        QTest::newRow("F12") << qint64(111) << quint32(0xffc9);
        QTest::newRow("F20") << qint64(90) << quint32(0xffd1);
        // Keypad keys have keysyms of their own, which keeps keypad 0 (82) apart from the 0 in the
        // digit row (29) on the way back.
        QTest::newRow("keypad 0") << qint64(82) << quint32(0xffb0);
        QTest::newRow("keypad enter") << qint64(76) << quint32(0xff8d);
    }

    void keyCodes()
    {
        QFETCH(qint64, keyCode);
        QFETCH(quint32, keysym);
        QCOMPARE(KeyCodes::keysym(keyCode), std::optional(keysym));
        QCOMPARE(KeyCodes::keyCode(keysym), std::optional(keyCode));
    }

    void keyCodeTableIsOneToOne()
    {
        int mapped = 0;
        // Starts at 0 because that is the code of A. Codes without a keysym are skipped; two codes
        // sharing one keysym would fail, as only one can come back.
        for (qint64 code = 0; code < 128; ++code) {
            const auto sym = KeyCodes::keysym(code);
            if (!sym)
                continue;
            ++mapped;
            QCOMPARE(KeyCodes::keyCode(*sym), std::optional(code));
        }
        // 26 letters, 10 digits and the 25 special keys make at least 61. Without this bound an
        // empty table would pass, since the loop would skip every code.
        QVERIFY(mapped >= 26 + 10 + 25);
    }

    void keysymVariants()
    {
        // Several keysyms may lead to one key code, though only one comes back: 'E' gives 14, but
        // 14 gives 'e'. Hence these cases stand apart from the two-way table.
        QCOMPARE(KeyCodes::keyCode('E'), std::optional<qint64>(14));
        QCOMPARE(KeyCodes::keyCode(0xfe20), std::optional<qint64>(48)); // ISO_Left_Tab
        QCOMPARE(KeyCodes::keyCode(0xff9c), std::optional<qint64>(83)); // KP_End is keypad 1
        QCOMPARE(KeyCodes::keyCode(0xffe1), std::nullopt);              // Shift_L
        QCOMPARE(KeyCodes::keysym(0x37), std::nullopt);                 // the Command key itself
    }
};

QTEST_GUILESS_MAIN(TestShortcut)
#include "tst_shortcut.moc"
