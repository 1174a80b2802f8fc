#include "waylandkeys.h"

#include "fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcWaylandKeys, "tavrin.platform.wayland.keys", QtWarningMsg)

namespace platform::wayland {

KeyCodes keyCodesFor(quint16 keyCode)
{
    // macOS virtual key codes of the ANSI layout; the evdev codes name the same positions.
    static const KeyCodes table[] = {
        {KEY_A, XKB_KEY_a}, {KEY_S, XKB_KEY_s}, {KEY_D, XKB_KEY_d}, {KEY_F, XKB_KEY_f},                  // 0-3
        {KEY_H, XKB_KEY_h}, {KEY_G, XKB_KEY_g}, {KEY_Z, XKB_KEY_z}, {KEY_X, XKB_KEY_x},                  // 4-7
        {KEY_C, XKB_KEY_c}, {KEY_V, XKB_KEY_v}, {}, {KEY_B, XKB_KEY_b},                                  // 8-11
        {KEY_Q, XKB_KEY_q}, {KEY_W, XKB_KEY_w}, {KEY_E, XKB_KEY_e}, {KEY_R, XKB_KEY_r},                  // 12-15
        {KEY_Y, XKB_KEY_y}, {KEY_T, XKB_KEY_t}, {KEY_1, XKB_KEY_1}, {KEY_2, XKB_KEY_2},                  // 16-19
        {KEY_3, XKB_KEY_3}, {KEY_4, XKB_KEY_4}, {KEY_6, XKB_KEY_6}, {KEY_5, XKB_KEY_5},                  // 20-23
        {KEY_EQUAL, XKB_KEY_equal}, {KEY_9, XKB_KEY_9}, {KEY_7, XKB_KEY_7}, {KEY_MINUS, XKB_KEY_minus},  // 24-27
        {KEY_8, XKB_KEY_8}, {KEY_0, XKB_KEY_0}, {KEY_RIGHTBRACE, XKB_KEY_bracketright},                  // 28-30
        {KEY_O, XKB_KEY_o}, {KEY_U, XKB_KEY_u}, {KEY_LEFTBRACE, XKB_KEY_bracketleft},                    // 31-33
        {KEY_I, XKB_KEY_i}, {KEY_P, XKB_KEY_p}, {KEY_ENTER, XKB_KEY_Return}, {KEY_L, XKB_KEY_l},         // 34-37
        {KEY_J, XKB_KEY_j}, {KEY_APOSTROPHE, XKB_KEY_apostrophe}, {KEY_K, XKB_KEY_k},                    // 38-40
        {KEY_SEMICOLON, XKB_KEY_semicolon}, {KEY_BACKSLASH, XKB_KEY_backslash},                          // 41-42
        {KEY_COMMA, XKB_KEY_comma}, {KEY_SLASH, XKB_KEY_slash}, {KEY_N, XKB_KEY_n}, {KEY_M, XKB_KEY_m},  // 43-46
        {KEY_DOT, XKB_KEY_period}, {KEY_TAB, XKB_KEY_Tab}, {KEY_SPACE, XKB_KEY_space},                   // 47-49
        {KEY_GRAVE, XKB_KEY_grave}, {KEY_BACKSPACE, XKB_KEY_BackSpace}, {}, {KEY_ESC, XKB_KEY_Escape},   // 50-53
    };
    return keyCode < std::size(table) ? table[keyCode] : KeyCodes{};
}

QString keyRouteName(KeyRoute route)
{
    switch (route) {
    case KeyRoute::VirtualKeyboard:
        return QStringLiteral("virtual keyboard");
    case KeyRoute::KWinFakeInput:
        return QStringLiteral("KWin fake input");
    case KeyRoute::MutterRemoteDesktop:
        return QStringLiteral("GNOME remote desktop");
    case KeyRoute::None:
        break;
    }
    return QStringLiteral("none");
}

namespace {

/// The left-hand modifier keys of `modifiers`, in the order they go down (⌘ is Ctrl).
struct ModifierKey {
    Modifier modifier;
    quint32 evdev;
    quint32 keysym;
    const char *xkbName;
};
constexpr ModifierKey modifierKeys[] = {
    {Modifier::Command, KEY_LEFTCTRL, XKB_KEY_Control_L, XKB_MOD_NAME_CTRL},
    {Modifier::Shift, KEY_LEFTSHIFT, XKB_KEY_Shift_L, XKB_MOD_NAME_SHIFT},
    {Modifier::Option, KEY_LEFTALT, XKB_KEY_Alt_L, XKB_MOD_NAME_ALT},
    {Modifier::Control, KEY_LEFTMETA, XKB_KEY_Super_L, XKB_MOD_NAME_LOGO},
};

// Every modifier key, both hands.
constexpr quint32 allModifierKeys[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                       KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTMETA, KEY_RIGHTMETA};

std::vector<const ModifierKey *> modifierKeysOf(Modifiers modifiers)
{
    std::vector<const ModifierKey *> keys;
    for (const ModifierKey &m : modifierKeys) {
        if (modifiers.testFlag(m.modifier))
            keys.push_back(&m);
    }
    return keys;
}

quint32 milliseconds()
{
    using namespace std::chrono;
    return quint32(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

/// A Wayland connection of our own and the globals one route binds.
class Connection
{
public:
    struct Wanted {
        const wl_interface *interface;
        uint32_t minVersion;
        uint32_t maxVersion;
        void **proxy;
    };

    explicit Connection(std::vector<Wanted> wanted)
        : m_wanted(std::move(wanted))
    {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
                for (Wanted &w : static_cast<Connection *>(data)->m_wanted) {
                    if (!*w.proxy && std::strcmp(interface, w.interface->name) == 0 && version >= w.minVersion)
                        *w.proxy = wl_registry_bind(registry, name, w.interface, std::min(version, w.maxVersion));
                }
            },
            [](void *, wl_registry *, uint32_t) {},
        };
        wl_registry_add_listener(m_registry, &listener, this);
        wl_display_roundtrip(m_display);
    }
    ~Connection()
    {
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    wl_display *display() const { return m_display; }
    /// Whether the connection stands (the compositor has not ended it with an error).
    bool isUsable() const { return m_display && wl_display_get_error(m_display) == 0; }
    /// Waits until the compositor has handled every request sent so far.
    bool roundtrip() { return m_display && wl_display_roundtrip(m_display) >= 0; }

private:
    std::vector<Wanted> m_wanted;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
};

/// The keymap the virtual keyboard sends: US on evdev positions, so that the key codes
/// are the ones of keyCodesFor and Ctrl+C means "c" whatever layout the user types in.
/// The application is handed this keymap for our keys only; the user's next key brings
/// theirs back.
struct UsKeymap {
    std::string text;
    quint32 masks[std::size(modifierKeys)] = {};

    bool compile()
    {
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context)
            return false;
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap) {
            if (char *s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
                text = s;
                free(s);
            }
            for (size_t i = 0; i < std::size(modifierKeys); ++i) {
                const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifierKeys[i].xkbName);
                masks[i] = index == XKB_MOD_INVALID ? 0 : 1u << index;
            }
            xkb_keymap_unref(keymap);
        }
        xkb_context_unref(context);
        return !text.empty();
    }

    quint32 mask(const ModifierKey *key) const { return masks[key - modifierKeys]; }

    /// A sealed memory file with the keymap and its terminating NUL; -1 on failure.
    int file() const
    {
        const int fd = memfd_create("tavrin-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return -1;
        const size_t size = text.size() + 1;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, text.c_str() + done, size - done);
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            done += size_t(n);
        }
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        return fd;
    }
};

/// One virtual keyboard for the synthesizer's life. It must outlive its chords: when a
/// virtual keyboard goes away right after its keys, the compositor takes the seat's
/// keyboard from the application (a seat with no other) or hands it the other keyboard's
/// keymap, before GTK 3 has taken the keys from its queue; GTK then drops them with the
/// lost focus, or looks the key code up in the new keymap, and the chord does nothing.
class VirtualKeyboardKeys final : public WaylandKeySynthesizer
{
public:
    VirtualKeyboardKeys()
        : m_connection({{&wl_seat_interface, 1, 1, reinterpret_cast<void **>(&m_seat)},
                        {&zwp_virtual_keyboard_manager_v1_interface, 1, 1, reinterpret_cast<void **>(&m_manager)}})
    {
        if (!m_seat || !m_manager || !m_keymap.compile())
            return;
        const int fd = m_keymap.file();
        if (fd < 0)
            return;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(m_keymap.text.size() + 1));
        ::close(fd);
        // A compositor that does not trust us ends the connection here (unauthorized).
        if (!m_connection.roundtrip())
            qCWarning(lcWaylandKeys) << "the compositor refused a virtual keyboard";
    }
    ~VirtualKeyboardKeys() override
    {
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_manager)
            zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        m_connection.roundtrip();
    }

    KeyRoute route() const override { return KeyRoute::VirtualKeyboard; }
    bool keepsHeldModifiersOut() const override { return true; }
    bool canPostKeys() const override { return m_keyboard && m_connection.isUsable(); }

    void postKey(quint16 keyCode, Modifiers modifiers) override
    {
        const quint32 key = keyCodesFor(keyCode).evdev;
        std::lock_guard lock(m_mutex);
        if (!key || !canPostKeys())
            return;
        // The keyboard's own state is what the application sees: the user's held
        // modifiers (on their keyboard, not this one) are out of the way by themselves.
        // The modifiers request follows each modifier key, as a keyboard's state would.
        const std::vector<const ModifierKey *> held = modifierKeysOf(modifiers);
        quint32 depressed = 0;
        for (const ModifierKey *m : held) {
            zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), m->evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
            depressed |= m_keymap.mask(m);
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
        }
        zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), (*it)->evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
            depressed &= ~m_keymap.mask(*it);
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
        }
        // The compositor has taken every event before the caller starts its wait.
        m_connection.roundtrip();
    }

private:
    mutable std::mutex m_mutex;
    wl_seat *m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_manager = nullptr;
    Connection m_connection;
    UsKeymap m_keymap;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
};

class FakeInputKeys final : public WaylandKeySynthesizer
{
public:
    FakeInputKeys()
        : m_connection({{&org_kde_kwin_fake_input_interface, 4, 4, reinterpret_cast<void **>(&m_input)}})
    {
        if (!m_input)
            return;
        org_kde_kwin_fake_input_authenticate(m_input, "Tavrin", "copy and paste selected text");
        m_connection.roundtrip();
    }
    ~FakeInputKeys() override
    {
        if (m_input) {
            org_kde_kwin_fake_input_destroy(m_input);
            m_connection.roundtrip();
        }
    }

    KeyRoute route() const override { return KeyRoute::KWinFakeInput; }
    bool keepsHeldModifiersOut() const override { return true; }
    bool canPostKeys() const override { return m_input && m_connection.isUsable(); }

    void postKey(quint16 keyCode, Modifiers modifiers) override
    {
        const quint32 key = keyCodesFor(keyCode).evdev;
        std::lock_guard lock(m_mutex);
        if (!key || !canPostKeys())
            return;
        // KWin keeps one keyboard state for every device: a modifier the user still holds
        // would join the chord. A release from this device takes it out of that state (and
        // is dropped before any application for a key that is not down).
        for (quint32 code : allModifierKeys)
            org_kde_kwin_fake_input_keyboard_key(m_input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        const std::vector<const ModifierKey *> held = modifierKeysOf(modifiers);
        for (const ModifierKey *m : held)
            org_kde_kwin_fake_input_keyboard_key(m_input, m->evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(m_input, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(m_input, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            org_kde_kwin_fake_input_keyboard_key(m_input, (*it)->evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
        m_connection.roundtrip();
    }

private:
    mutable std::mutex m_mutex;
    org_kde_kwin_fake_input *m_input = nullptr;
    Connection m_connection;
};

const QString mutterService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString mutterSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr int mutterTimeoutMs = 2000;
constexpr quint32 mutterKeyboard = 1; // SupportedDeviceTypes: keyboard

/// Keys through mutter's remote desktop. A session is opened for the first key and kept
/// for the chords that follow; once none came for `idleClose` it is stopped, as a session
/// is a visible remote control in GNOME Shell. It is not stopped after each chord: mutter
/// drops the events of a session's device it has not handled yet when the session stops,
/// and on a seat with no keyboard of its own the stop takes the seat's keyboard away, so
/// that the applications drop theirs and miss the first keys of the next session.
class MutterKeys final : public WaylandKeySynthesizer
{
public:
    static constexpr std::chrono::seconds idleClose{60};

    MutterKeys()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(mutterService).value())
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(mutterService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({mutterService, QStringLiteral("SupportedDeviceTypes")});
        const QDBusMessage reply = bus.call(get, QDBus::Block, mutterTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const quint32 types = qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt();
        m_available = types & mutterKeyboard;
        if (m_available)
            m_closer = std::thread([this] { closeWhenIdle(); });
    }
    ~MutterKeys() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_closer.joinable())
            m_closer.join();
        closeSession();
    }

    KeyRoute route() const override { return KeyRoute::MutterRemoteDesktop; }
    // mutter joins every device's modifiers and refuses a release of a key this device did
    // not press ("Invalid key event").
    bool keepsHeldModifiersOut() const override { return false; }
    bool canPostKeys() const override { return m_available; }

    void postKey(quint16 keyCode, Modifiers modifiers) override
    {
        // By keysym: mutter finds the key in the user's layout, so Ctrl+C is "c" also on
        // layouts that move it.
        const quint32 keysym = keyCodesFor(keyCode).keysym;
        if (!keysym || !m_available)
            return;
        std::unique_lock lock(m_mutex);
        if (!openSession())
            return;
        auto keysymEvent = [&](quint32 sym, bool pressed) {
            return call(QStringLiteral("NotifyKeyboardKeysym"), {QVariant::fromValue(sym), pressed});
        };
        const std::vector<const ModifierKey *> held = modifierKeysOf(modifiers);
        for (const ModifierKey *m : held)
            keysymEvent(m->keysym, true);
        if (keysymEvent(keysym, true))
            keysymEvent(keysym, false);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            keysymEvent((*it)->keysym, false);
        m_closeAt = std::chrono::steady_clock::now() + idleClose;
        lock.unlock();
        m_wake.notify_all();
    }

private:
    // The calls below run with m_mutex held.
    bool call(const QString &method, const QVariantList &args = {})
    {
        if (m_session.isEmpty())
            return false;
        QDBusMessage m = QDBusMessage::createMethodCall(mutterService, m_session, mutterSessionInterface, method);
        m.setArguments(args);
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, mutterTimeoutMs);
        if (r.type() == QDBusMessage::ReplyMessage)
            return true;
        qCWarning(lcWaylandKeys) << "mutter's remote desktop:" << method << r.errorMessage();
        // A session mutter ended itself (the shell restarted, the user stopped it) is
        // opened again for the next key.
        if (method != QLatin1String("Stop"))
            m_session.clear();
        return false;
    }

    bool openSession()
    {
        if (!m_session.isEmpty())
            return true;
        const QDBusMessage created = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(mutterService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), mutterService,
                                           QStringLiteral("CreateSession")),
            QDBus::Block, mutterTimeoutMs);
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
            qCWarning(lcWaylandKeys) << "mutter gave no remote-desktop session:" << created.errorMessage();
            return false;
        }
        m_session = qdbus_cast<QDBusObjectPath>(created.arguments().constFirst()).path();
        if (!call(QStringLiteral("Start"))) {
            closeSession();
            return false;
        }
        return true;
    }

    void closeSession()
    {
        if (m_session.isEmpty())
            return;
        call(QStringLiteral("Stop"));
        m_session.clear();
    }

    void closeWhenIdle()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (m_session.isEmpty())
                m_wake.wait(lock);
            else if (std::chrono::steady_clock::now() >= m_closeAt)
                closeSession();
            else
                m_wake.wait_until(lock, m_closeAt);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_available = false;
    bool m_quit = false;
    QString m_session;
    std::chrono::steady_clock::time_point m_closeAt;
    std::thread m_closer;
};

class NoKeys final : public WaylandKeySynthesizer
{
public:
    KeyRoute route() const override { return KeyRoute::None; }
    bool keepsHeldModifiersOut() const override { return true; }
    bool canPostKeys() const override { return false; }
    void postKey(quint16, Modifiers) override {}
};

template<typename T>
std::unique_ptr<WaylandKeySynthesizer> ifUsable()
{
    auto keys = std::make_unique<T>();
    return keys->canPostKeys() ? std::move(keys) : nullptr;
}

} // namespace

std::unique_ptr<WaylandKeySynthesizer> createWaylandKeySynthesizer()
{
    if (auto keys = ifUsable<VirtualKeyboardKeys>())
        return keys;
    if (auto keys = ifUsable<FakeInputKeys>())
        return keys;
    if (auto keys = ifUsable<MutterKeys>())
        return keys;
    return std::make_unique<NoKeys>();
}

std::unique_ptr<KeySynthesizer> createWaylandKeys()
{
    return createWaylandKeySynthesizer();
}

} // namespace platform::wayland
