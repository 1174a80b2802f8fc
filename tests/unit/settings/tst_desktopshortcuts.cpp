/*
 * Checks how a described desktop session is turned into a plan for the two shortcuts, and how one
 * shortcut is spelled for GNOME, sway and Hyprland. Most tests come in pairs: the method ending in
 * _data fills a table, and QTest then runs its partner once for each row. plan() receives the
 * session and the user's shortcuts, while the key-form functions receive a single Shortcut, so no
 * test depends on what another one left behind. The last test walks the key codes themselves, so
 * that a code with a keysym but no desktop name is noticed.
 */
#include "settings/desktopshortcuts.h"
#include "settings/keycodes.h"

#include <QTest>

using namespace DesktopShortcuts;

// QTest keeps table cells as QVariant, so Route must be a known metatype before addColumn and
// QFETCH can use it.
Q_DECLARE_METATYPE(DesktopShortcuts::Route)

namespace {
const Shortcut ctrlShiftE = ShortcutActions::defaultShortcut(ShortcutAction::Translate);
const Shortcut ctrlShift2 = ShortcutActions::defaultShortcut(ShortcutAction::Screenshot);
// The modifier bits keep their Mac names but mean other keys here: control is written as Super,
// option as Alt and command as Ctrl. This value therefore comes out as "<Alt><Super>F5" for GNOME.
const Shortcut superAltF5{0x60, Shortcut::control | Shortcut::option, QStringLiteral("F5")};
const Shortcut ctrlPageUp{0x74, Shortcut::command, QStringLiteral("Page Up")};
const Shortcut altMinus{0x1B, Shortcut::option, QStringLiteral("-")};
} // namespace

class TestDesktopShortcuts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void route_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("waylandDisplay");
        QTest::addColumn<int>("socket"); // 1: SWAYSOCK, 2: HYPRLAND_INSTANCE_SIGNATURE
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("name");

        QTest::newRow("X11 GNOME") << "x11" << "GNOME" << false << 0 << Route::GrabbedHere << "";
        QTest::newRow("X11 XFCE") << "x11" << "XFCE" << false << 0 << Route::GrabbedHere << "";
        QTest::newRow("nothing set") << "" << "" << false << 0 << Route::GrabbedHere << "";
        // From here on the session counts as Wayland. Either sign is enough: the display alone, or
        // the session type alone, whose case does not matter ("Wayland" two rows further down).
        QTest::newRow("GNOME Wayland") << "wayland" << "GNOME" << true << 0 << Route::GnomeKeyBindings << "GNOME";
        // The desktop value is a colon-separated list. One matching entry decides, and the plan
        // reports that entry, "GNOME", not the whole list.
        QTest::newRow("Ubuntu's GNOME") << "wayland" << "ubuntu:GNOME" << true << 0 << Route::GnomeKeyBindings << "GNOME";
        QTest::newRow("GNOME, socket only") << "" << "GNOME" << true << 0 << Route::GnomeKeyBindings << "GNOME";
        QTest::newRow("GNOME, type only") << "Wayland" << "GNOME" << false << 0 << Route::GnomeKeyBindings << "GNOME";
        QTest::newRow("KDE Wayland") << "wayland" << "KDE" << true << 0 << Route::DesktopService << "KDE Plasma";
        QTest::newRow("sway") << "wayland" << "sway" << true << 0 << Route::CompositorConfig << "sway";
        QTest::newRow("Hyprland") << "wayland" << "Hyprland" << true << 0 << Route::CompositorConfig << "Hyprland";
        QTest::newRow("river") << "wayland" << "river" << true << 0 << Route::OtherWayland << "river";
        QTest::newRow("no desktop named") << "wayland" << "" << true << 0 << Route::OtherWayland << "";
        // A compositor's socket is consulted when no desktop is named. A name wins over it, as in
        // the GNOME row with sway's socket, and without Wayland it has no effect.
        QTest::newRow("sway without a desktop name") << "wayland" << "" << true << 1 << Route::CompositorConfig << "sway";
        QTest::newRow("Hyprland without a desktop name") << "wayland" << "" << true << 2 << Route::CompositorConfig << "Hyprland";
        QTest::newRow("the desktop's name comes first") << "wayland" << "GNOME" << true << 1 << Route::GnomeKeyBindings << "GNOME";
        QTest::newRow("sway's socket under X11") << "x11" << "" << false << 1 << Route::GrabbedHere << "";
        // List entries are compared whole, so "GNOME-Flashback" is not taken for GNOME and keeps
        // its own name in the plan.
        QTest::newRow("GNOME in a longer name") << "wayland" << "GNOME-Flashback" << true << 0 << Route::OtherWayland << "GNOME-Flashback";
    }

    void route()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, desktop);
        QFETCH(bool, waylandDisplay);
        QFETCH(int, socket);
        QFETCH(Route, route);
        QFETCH(QString, name);
        // Socket 0 sets neither flag, 1 the sway one and 2 the Hyprland one. The empty map leaves
        // both actions at their default shortcuts.
        const Plan p = plan({sessionType, desktop, waylandDisplay, socket == 1, socket == 2}, {});
        QCOMPARE(p.route, route);
        QCOMPARE(p.desktop, name);
        // Lines to copy belong to just two routes, CompositorConfig and OtherWayland; for the
        // other routes the list must be empty.
        QCOMPARE(p.lines.isEmpty(), route != Route::CompositorConfig && route != Route::OtherWayland);
    }

    // The exact lines, with the user's keys and with the defaults for an action not given.
    void configLines_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("translate");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<QString>("file");
        QTest::newRow("sway") << "sway" << "bindsym Alt+Mod4+F5 exec tavrin app translate"
                              << "bindsym Ctrl+Shift+2 exec tavrin app screenshot" << "~/.config/sway/config";
        QTest::newRow("Hyprland") << "Hyprland" << "bind = ALT SUPER, F5, exec, tavrin app translate"
                                  << "bind = CTRL SHIFT, 2, exec, tavrin app screenshot" << "~/.config/hypr/hyprland.conf";
        // For a compositor without a known syntax the line is the bare command, with no key in it,
        // and no configuration file is named.
        QTest::newRow("other") << "labwc" << "tavrin app translate" << "tavrin app screenshot" << "";
    }

    void configLines()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, translate);
        QFETCH(QString, screenshot);
        QFETCH(QString, file);
        // Only Translate is given, so the Screenshot line must come from the default,
        // Ctrl+Shift+2.
        const Plan p = plan({QStringLiteral("wayland"), desktop, true}, {{ShortcutAction::Translate, superAltF5}});
        // QCOMPARE leaves the method when it fails, so the indexing below is reached only with two
        // lines present.
        QCOMPARE(p.lines.size(), 2);
        QCOMPARE(p.lines[0].action, ShortcutAction::Translate);
        QCOMPARE(p.lines[0].line, translate);
        QCOMPARE(p.lines[1].action, ShortcutAction::Screenshot);
        QCOMPARE(p.lines[1].line, screenshot);
        QCOMPARE(p.configFile, file);
    }

    void keyForms_data()
    {
        QTest::addColumn<Shortcut>("shortcut");
        QTest::addColumn<QString>("gnome");
        QTest::addColumn<QString>("sway");
        QTest::addColumn<QString>("hyprland");
        // The letter's case differs by target: GNOME and sway take "e", Hyprland takes "E".
        QTest::newRow("Ctrl+Shift+E") << ctrlShiftE << "<Control><Shift>e" << "Ctrl+Shift+e" << "CTRL SHIFT, E";
        QTest::newRow("Ctrl+Shift+2") << ctrlShift2 << "<Control><Shift>2" << "Ctrl+Shift+2" << "CTRL SHIFT, 2";
        QTest::newRow("Super+Alt+F5") << superAltF5 << "<Alt><Super>F5" << "Alt+Mod4+F5" << "ALT SUPER, F5";
        QTest::newRow("Ctrl+Page Up") << ctrlPageUp << "<Control>Page_Up" << "Ctrl+Page_Up" << "CTRL, Page_Up";
        QTest::newRow("Alt+minus") << altMinus << "<Alt>minus" << "Alt+minus" << "ALT, minus";
        // The name follows the key code and not the label: the label is a plain "7", yet the
        // result is KP_7.
        QTest::newRow("keypad 7") << Shortcut{0x59, Shortcut::command, QStringLiteral("7")} << "<Control>KP_7" << "Ctrl+KP_7" << "CTRL, KP_7";
        // A code without a name gives an empty string in all three forms, which callers can test
        // for.
        QTest::newRow("no such key") << Shortcut{0x3B, Shortcut::command, QStringLiteral("?")} << "" << "" << "";
    }

    void keyForms()
    {
        QFETCH(Shortcut, shortcut);
        QFETCH(QString, gnome);
        QFETCH(QString, sway);
        QFETCH(QString, hyprland);
        QCOMPARE(gnomeAccelerator(shortcut), gnome);
        QCOMPARE(swayKeys(shortcut), sway);
        QCOMPARE(hyprlandKeys(shortcut), hyprland);
    }

    // What GNOME Settings or the user may have stored, shown the way the recorder shows keys.
    void gnomeAcceleratorShown_data()
    {
        QTest::addColumn<QString>("accelerator");
        // Two kinds of nothing are kept apart: an empty string means the shortcut is switched off,
        // no value means the text could not be understood.
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::newRow("ours") << "<Control><Shift>e" << std::optional(QStringLiteral("Ctrl+Shift+E"));
        QTest::newRow("GTK's other names") << "<Primary><Mod1>t" << std::optional(QStringLiteral("Ctrl+Alt+T"));
        // Modifiers are put in a fixed order whatever order they were stored in, and Page_Down is
        // shown with a space.
        QTest::newRow("order is ours") << "<Super><Shift><Ctrl>Page_Down" << std::optional(QStringLiteral("Ctrl+Shift+Super+Page Down"));
        QTest::newRow("no modifier") << "F9" << std::optional(QStringLiteral("F9"));
        QTest::newRow("switched off") << "" << std::optional(QString());
        QTest::newRow("unknown modifier") << "<Hyperdrive>e" << std::optional<QString>();
        QTest::newRow("unclosed") << "<Control e" << std::optional<QString>();
        QTest::newRow("markup") << "<Control><b>x</b>" << std::optional<QString>();
        QTest::newRow("modifier only") << "<Control>" << std::optional<QString>();
    }

    void gnomeAcceleratorShown()
    {
        QFETCH(QString, accelerator);
        QFETCH(std::optional<QString>, shown);
        QCOMPARE(displayGnomeAccelerator(accelerator), shown);
    }

    // Every key a shortcut can use has a name the desktops understand.
    void everyUsableKeyHasAName()
    {
        for (qint64 code = 0; code < 128; ++code) {
            if (!KeyCodes::keysym(code))
                continue;
            // The label is the same for each code, so a correct name can come only from the code.
            const Shortcut s{code, Shortcut::command, QStringLiteral("x")};
            const QString gnome = gnomeAccelerator(s);
            QVERIFY2(!gnome.isEmpty(), qPrintable(QString::number(code)));
            // The name must also be readable by the parser, or a binding written by the program
            // could not be shown again.
            QVERIFY2(displayGnomeAccelerator(gnome).has_value(), qPrintable(gnome));
            // sway separates the arguments of bindsym by spaces, so a space within the keys would
            // cut them in two.
            QVERIFY2(!swayKeys(s).contains(u' '), qPrintable(swayKeys(s)));
        }
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display. The moc file
// is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDesktopShortcuts)
#include "tst_desktopshortcuts.moc"
