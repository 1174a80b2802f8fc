// Keys on Wayland: each headless session's compositor is reached by its own route, and
// through it Ctrl+C, Ctrl+V and plain keys arrive in a native Wayland mousepad as a
// keyboard's would. Where data-control gives us the clipboard, the Copy fallback reads the
// editor's selection and gives the user's clipboard back byte for byte.

#include "platform/wayland/datacontrolpasteboard.h"
#include "platform/wayland/waylandkeys.h"

#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeworkspace.h"
#include "text/textbridge.h"

#include "desktoptools.h"
#include "waylandglobals.h"

#include "fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

using namespace DesktopTools;
using platform::Modifier;
using platform::Modifiers;
using platform::wayland::KeyRoute;
using platform::wayland::WaylandKeySynthesizer;

Q_DECLARE_METATYPE(KeyRoute)

namespace {

// macOS ANSI key codes.
constexpr quint16 keyA = 0, keyC = 8, keyV = 9, keyQ = 12, keyS = 1, keyReturn = 36;

const QString textType = QStringLiteral("text/plain;charset=utf-8");

bool hasDataControl()
{
    return compositorOffers(QStringLiteral("zwlr_data_control_manager_v1"));
}

std::optional<QByteArray> wlPaste(const QString &type)
{
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    return r.exitCode == 0 ? std::optional<QByteArray>(r.out) : std::nullopt;
}

/// mousepad on Wayland alone (no X display to fall back on), editing one file; what it
/// holds is read from that file after Ctrl+S.
class NativeEditor
{
public:
    ~NativeEditor() { stop(m_process); }

    bool start(WaylandKeySynthesizer &keys, const QString &initial)
    {
        if (!m_dir.isValid())
            return false;
        m_path = m_dir.filePath(QStringLiteral("note.txt"));
        if (!write(initial))
            return false;
        m_process.setProcessEnvironment(nativeWaylandEnvironment());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), m_path});
        if (!m_process.waitForStarted(startTimeoutMs)
            || !waitUntil([&] { return accessibleTexts(m_process.processId()).contains(initial); }, startTimeoutMs))
            return false;
        // Keyboard focus comes with the window, at a moment no client is told of: keys are
        // sent until they land. Select all, type "q", save: the same file however often.
        return waitUntil(
            [&] {
                keys.postKey(keyA, Modifier::Command);
                keys.postKey(keyQ, {});
                keys.postKey(keyS, Modifier::Command);
                return waitUntil([&] { return saved() == "q"; }, 300);
            },
            startTimeoutMs);
    }

    /// Saves (again, until it shows) and answers whether the file then holds `expected`.
    bool savesAs(WaylandKeySynthesizer &keys, const QByteArray &expected, int timeoutMs = waitTimeoutMs)
    {
        return waitUntil(
            [&] {
                keys.postKey(keyS, Modifier::Command);
                return waitUntil([&] { return saved() == expected; }, 300);
            },
            timeoutMs);
    }

    QByteArray saved() const
    {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    bool write(const QString &text)
    {
        QFile f(m_path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
    }

    QTemporaryDir m_dir;
    QString m_path;
    QProcess m_process;
};

/// The user's own Shift, held on a keyboard of its own (a second virtual keyboard on
/// wlroots, a second fake-input device on KWin) while Tavrin sends its chord.
class HeldShift
{
public:
    HeldShift()
    {
        m_fake = m_wayland.bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
        if (m_fake) {
            org_kde_kwin_fake_input_authenticate(m_fake, "Tavrin tests", "the user's held Shift");
        } else {
            auto *seat = m_wayland.bind<wl_seat>(wl_seat_interface, 1);
            auto *manager = m_wayland.bind<zwp_virtual_keyboard_manager_v1>(zwp_virtual_keyboard_manager_v1_interface, 1);
            if (seat && manager) {
                xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
                const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
                xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
                char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
                m_shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
                const size_t size = strlen(text) + 1;
                const int fd = memfd_create("held-shift-keymap", MFD_CLOEXEC);
                if (fd >= 0 && ::write(fd, text, size) == ssize_t(size)) {
                    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
                    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
                }
                if (fd >= 0)
                    ::close(fd);
                free(text);
                xkb_keymap_unref(keymap);
                xkb_context_unref(context);
            }
        }
        m_wayland.roundtrip();
    }
    ~HeldShift()
    {
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
    }

    bool set(bool down)
    {
        const uint32_t state = down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
        if (m_fake) {
            org_kde_kwin_fake_input_keyboard_key(m_fake, KEY_LEFTSHIFT, state);
        } else if (m_keyboard) {
            zwp_virtual_keyboard_v1_key(m_keyboard, 0, KEY_LEFTSHIFT, state);
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, down ? m_shiftMask : 0, 0, 0, 0);
        } else {
            return false;
        }
        return m_wayland.roundtrip();
    }

private:
    WaylandGlobals m_wayland;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    org_kde_kwin_fake_input *m_fake = nullptr;
    uint32_t m_shiftMask = 0;
};

} // namespace

class WaylandKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
    }

    // The compositor's own route, found in the order a session may offer several; without a
    // Wayland display only mutter's (a D-Bus service) is left, and with none nothing claims
    // to send and a key goes nowhere.
    void route_data()
    {
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<KeyRoute>("sway");
        QTest::addColumn<KeyRoute>("kwin");
        QTest::addColumn<KeyRoute>("gnome");
        QTest::newRow("session") << true << KeyRoute::VirtualKeyboard << KeyRoute::KWinFakeInput << KeyRoute::MutterRemoteDesktop;
        QTest::newRow("no display") << false << KeyRoute::None << KeyRoute::None << KeyRoute::MutterRemoteDesktop;
    }
    void route()
    {
        QFETCH(bool, withDisplay);
        QFETCH(KeyRoute, sway);
        QFETCH(KeyRoute, kwin);
        QFETCH(KeyRoute, gnome);
        const QString desktop = desktopName();
        const KeyRoute expected = desktop == QLatin1String("sway") ? sway : desktop == QLatin1String("kwin-wayland") ? kwin : gnome;

        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        if (!withDisplay)
            qputenv("WAYLAND_DISPLAY", "tavrin-no-such-display");
        const std::unique_ptr<WaylandKeySynthesizer> keys = platform::wayland::createWaylandKeySynthesizer();
        qputenv("WAYLAND_DISPLAY", display);
        QVERIFY(keys);
        QCOMPARE(platform::wayland::keyRouteName(keys->route()), platform::wayland::keyRouteName(expected));
        QCOMPARE(keys->canPostKeys(), expected != KeyRoute::None);
        if (expected == KeyRoute::None)
            keys->postKey(keyC, Modifier::Command);
    }

    // Copy and Paste in a native Wayland editor: what Ctrl+C copied comes back from Ctrl+V
    // (the editor's own clipboard, seen on every desktop); where another client can
    // read the clipboard, Ctrl+C's text is there exactly, and Ctrl+V replaces the selection
    // with another client's text.
    void copyAndPasteInNativeEditor()
    {
        const std::unique_ptr<WaylandKeySynthesizer> keys = platform::wayland::createWaylandKeySynthesizer();
        QVERIFY(keys->canPostKeys());
        NativeEditor editor;
        QVERIFY2(editor.start(*keys, QStringLiteral("before the keys")), "the editor never took our keys");

        QByteArray text = "q";
        if (hasDataControl()) {
            text = QStringLiteral("Grüße, 世界 ✓ — line one\n\tline two").toUtf8();
            QVERIFY(wlCopy(textType, text));
            keys->postKey(keyA, Modifier::Command);
            keys->postKey(keyV, Modifier::Command);
            QVERIFY2(editor.savesAs(*keys, text), editor.saved().constData());

            QVERIFY(wlCopy(textType, "someone else's"));
            keys->postKey(keyA, Modifier::Command);
            keys->postKey(keyC, Modifier::Command);
            QVERIFY(waitUntil([&] { return wlPaste(textType) == text; }));
        }

        // Copied once, then pasted after a new line in place of everything, until the save
        // shows it: the paste reads a clipboard the compositor may still be taking over.
        keys->postKey(keyA, Modifier::Command);
        keys->postKey(keyC, Modifier::Command);
        const QByteArray expected = "\n" + text;
        QVERIFY2(waitUntil([&] {
                     keys->postKey(keyA, Modifier::Command);
                     keys->postKey(keyReturn, {});
                     keys->postKey(keyV, Modifier::Command);
                     return editor.savesAs(*keys, expected, 600);
                 }),
                 editor.saved().constData());
    }

    // A modifier the user still holds (on their own keyboard) stays out of the chord:
    // Ctrl+Shift+A would unselect (Return then adds a line after the text instead of
    // replacing it) and Ctrl+Shift+C copy nothing.
    void heldModifierStaysOut()
    {
        const std::unique_ptr<WaylandKeySynthesizer> keys = platform::wayland::createWaylandKeySynthesizer();
        QCOMPARE(keys->keepsHeldModifiersOut(), keys->route() != KeyRoute::MutterRemoteDesktop);
        if (!keys->keepsHeldModifiersOut())
            QSKIP("mutter adds a modifier held on another keyboard to the chord, as keepsHeldModifiersOut() says");
        NativeEditor editor;
        QVERIFY2(editor.start(*keys, QStringLiteral("before")), "the editor never took our keys");
        if (hasDataControl())
            QVERIFY(wlCopy(textType, "someone else's"));
        HeldShift shift;
        QVERIFY(shift.set(true));
        keys->postKey(keyA, Modifier::Command);
        keys->postKey(keyC, Modifier::Command);
        keys->postKey(keyReturn, {});
        bool copied = false;
        if (hasDataControl())
            copied = waitUntil([&] { return wlPaste(textType) == "q"; });
        QVERIFY(shift.set(false));
        QVERIFY(editor.savesAs(*keys, "\n"));
        QVERIFY(!hasDataControl() || copied);
    }

    // The read of a selection that accessibility does not give: the synthetic Copy brings
    // the editor's text, and the user's clipboard is theirs again, under its type, to the
    // byte. GNOME gives no clipboard to a client without focus, so there is no such read.
    void copyFallbackRestoresClipboard_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << textType << QStringLiteral("the user's own — 自分の\r\n").toUtf8();
        QTest::newRow("binary with NUL") << QStringLiteral("application/x-tavrin-test") << QByteArray("\0\x01\xff\r\n\0end", 9);
        QTest::newRow("image") << QStringLiteral("image/png") << pngBytes();
    }
    void copyFallbackRestoresClipboard()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        platform::wayland::DataControlPasteboard pasteboard;
        if (!hasDataControl()) {
            QVERIFY(!pasteboard.isAvailable());
            return;
        }
        QVERIFY(pasteboard.isAvailable());
        const std::unique_ptr<WaylandKeySynthesizer> keys = platform::wayland::createWaylandKeySynthesizer();
        NativeEditor editor;
        QVERIFY2(editor.start(*keys, QStringLiteral("before")), "the editor never took our keys");
        const QByteArray selected = QStringLiteral("selected — 選択 %1").arg(QString::fromLatin1(QTest::currentDataTag())).toUtf8();
        QVERIFY(wlCopy(textType, selected));
        keys->postKey(keyA, Modifier::Command);
        keys->postKey(keyV, Modifier::Command);
        QVERIFY(editor.savesAs(*keys, selected));
        keys->postKey(keyA, Modifier::Command);

        const qint64 before = pasteboard.changeCount();
        QVERIFY(wlCopy(type, bytes));
        QVERIFY(waitUntil([&] { return pasteboard.changeCount() != before; }));

        // No focused element: accessibility has nothing, so the bridge copies.
        platform::fake::FakeAccessibility accessibility;
        platform::fake::FakeWorkspace workspace;
        TextBridge bridge(accessibility, pasteboard, *keys, workspace);
        QCOMPARE(QCoro::waitFor(bridge.selectedText()), std::optional<QString>(QString::fromUtf8(selected)));
        QCOMPARE(bridge.pendingRestoreCount(), 0);

        QCOMPARE(wlPaste(type), std::optional<QByteArray>(bytes));
        QCOMPARE(editor.saved(), selected);
    }
};

QTEST_GUILESS_MAIN(WaylandKeysTest)
#include "tst_waylandkeys.moc"
