/*
 * Turns shortcuts given as macOS key codes and Carbon modifier bits into X key grabs, and reports
 * matching presses by the id they were registered under. grab() opens the connection the first
 * time it is called, and Private then translates the key, grabs every lock variant of it and
 * remembers the binding. Events arrive through a socket notifier or a zero timer and all end in
 * readEvents(), which matches presses against the bindings and redoes the grabs when the keyboard
 * mapping changes. The lock variants are shared by grabbing, releasing and matching, so the three
 * must work from the same list.
 */
#include "x11globalkeys.h"

#include "x11keynames_p.h"
#include "x11keys.h"
#include "xcbutil_p.h"

#include "core/caretlog.h"

#include <QHash>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace platform::x11 {

namespace {

// macOS ANSI virtual key code and the XKB name of the key in that place.
constexpr std::pair<qint64, const char *> keyNames[] = {
    {0x00, "AC01"}, {0x01, "AC02"}, {0x02, "AC03"}, {0x03, "AC04"}, {0x04, "AC06"}, {0x05, "AC05"},
    {0x06, "AB01"}, {0x07, "AB02"}, {0x08, "AB03"}, {0x09, "AB04"}, {0x0B, "AB05"}, {0x0C, "AD01"},
    {0x0D, "AD02"}, {0x0E, "AD03"}, {0x0F, "AD04"}, {0x10, "AD06"}, {0x11, "AD05"}, {0x12, "AE01"},
    {0x13, "AE02"}, {0x14, "AE03"}, {0x15, "AE04"}, {0x16, "AE06"}, {0x17, "AE05"}, {0x18, "AE12"},
    {0x19, "AE09"}, {0x1A, "AE07"}, {0x1B, "AE11"}, {0x1C, "AE08"}, {0x1D, "AE10"}, {0x1E, "AD12"},
    {0x1F, "AD09"}, {0x20, "AD07"}, {0x21, "AD11"}, {0x22, "AD08"}, {0x23, "AD10"}, {0x24, "RTRN"},
    {0x25, "AC09"}, {0x26, "AC07"}, {0x27, "AC11"}, {0x28, "AC08"}, {0x29, "AC10"}, {0x2A, "BKSL"},
    {0x2B, "AB08"}, {0x2C, "AB10"}, {0x2D, "AB06"}, {0x2E, "AB07"}, {0x2F, "AB09"}, {0x30, "TAB"},
    {0x31, "SPCE"}, {0x32, "TLDE"}, {0x33, "BKSP"}, {0x35, "ESC"},
    {0x41, "KPDL"}, {0x43, "KPMU"}, {0x45, "KPAD"}, {0x47, "NMLK"}, {0x4B, "KPDV"}, {0x4C, "KPEN"},
    {0x4E, "KPSU"}, {0x51, "KPEQ"}, {0x52, "KP0"}, {0x53, "KP1"}, {0x54, "KP2"}, {0x55, "KP3"},
    {0x56, "KP4"}, {0x57, "KP5"}, {0x58, "KP6"}, {0x59, "KP7"}, {0x5B, "KP8"}, {0x5C, "KP9"},
    {0x7A, "FK01"}, {0x78, "FK02"}, {0x63, "FK03"}, {0x76, "FK04"}, {0x60, "FK05"}, {0x61, "FK06"},
    {0x62, "FK07"}, {0x64, "FK08"}, {0x65, "FK09"}, {0x6D, "FK10"}, {0x67, "FK11"}, {0x6F, "FK12"},
    {0x69, "FK13"}, {0x6B, "FK14"}, {0x71, "FK15"}, {0x6A, "FK16"}, {0x40, "FK17"}, {0x4F, "FK18"},
    {0x50, "FK19"}, {0x5A, "FK20"},
    {0x72, "INS"}, {0x73, "HOME"}, {0x74, "PGUP"}, {0x75, "DELE"}, {0x77, "END"}, {0x79, "PGDN"},
    {0x7B, "LEFT"}, {0x7C, "RGHT"}, {0x7D, "DOWN"}, {0x7E, "UP"},
};

// Keysyms, not masks: unlike Caps Lock, which has the fixed Lock bit, these two sit on whichever
// modifier the server's mapping gives them.
constexpr quint32 numLockSym = 0xff7f;
constexpr quint32 scrollLockSym = 0xff14;
// The X error code for a grab that another client already holds.
constexpr uint8_t badAccess = 10;
// Shift, Lock, Control, Mod1..Mod5: the state bits a key event carries.
constexpr uint16_t modifierBits = 0xff;

// Carbon modifier bits as X masks: ⌘ as Control, ⌃ as Super (Mod4), ⌥ as Alt (Mod1).
uint16_t xModifiers(qint64 carbon)
{
    // Bits other than these four are dropped. 0x300 (⌘⇧) gives Control | Shift, that is 4 | 1 = 5.
    uint16_t m = 0;
    if (carbon & 0x100)
        m |= XCB_MOD_MASK_CONTROL;
    if (carbon & 0x200)
        m |= XCB_MOD_MASK_SHIFT;
    if (carbon & 0x800)
        m |= XCB_MOD_MASK_1;
    if (carbon & 0x1000)
        m |= XCB_MOD_MASK_4;
    return m;
}

} // namespace

QByteArray xkbKeyName(qint64 keyCode)
{
    for (const auto &[code, name] : keyNames) {
        // Code 0 is a real key (AC01), so a miss is told by the empty name and not by a zero.
        if (code == keyCode)
            return QByteArray(name);
    }
    return {};
}

// The connection, the current view of the keyboard, and the bindings made from it. The key names,
// symbols and lock variants have to be read before anything can be grabbed.
struct X11GlobalKeys::Private {
    struct Binding {
        qint64 keyCode = 0;
        qint64 modifiers = 0;
        // Key and mask as last sent to the server. Releasing uses these rather than a new lookup,
        // which could give another key after a remap.
        xcb_keycode_t key = 0;
        uint16_t mods = 0;
        // False after a re-grab failed: the binding stays in the table, matches no press, and is
        // tried again at the next mapping change.
        bool grabbed = false;
    };

    OwnConnection conn;
    bool opened = false;
    xcb_key_symbols_t *symbols = nullptr;
    QSocketNotifier *notifier = nullptr;
    QHash<QByteArray, quint8> names;
    // Every OR of the lock masks, 0 included, so the plain combination is always among them.
    QList<uint16_t> lockVariants{0};
    QHash<quint32, Binding> bindings;
    xcb_keycode_t lastReleaseKey = 0;
    xcb_timestamp_t lastReleaseTime = 0;

    ~Private()
    {
        // Freed while the connection is still open, as the symbol table may have a reply pending
        // on it. Closing the connection then ends the grabs, so none is released one by one.
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (conn.c)
            xcb_disconnect(conn.c);
    }

    xcb_keycode_t firstKeycode(quint32 keysym) const
    {
        Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
        return codes ? codes.get()[0] : xcb_keycode_t(0);
    }

    // The mask of the modifier that holds the key with `keysym`, 0 when none does.
    uint16_t maskOf(const xcb_get_modifier_mapping_reply_t *mapping, quint32 keysym) const
    {
        const xcb_keycode_t target = firstKeycode(keysym);
        if (!target || !mapping)
            return 0;
        // One flat array, perModifier codes for each of the eight modifiers in mask bit order.
        // With 4 per modifier, a match at index 17 is row 4, so the mask is 1 << 4 = 16 (Mod2).
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[mod * perModifier + i] == target)
                    return uint16_t(1u << mod);
            }
        }
        return 0;
    }

    void readMapping()
    {
        names = serverKeyNames();
        Reply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(conn.c, xcb_get_modifier_mapping(conn.c), nullptr));
        QList<uint16_t> locks{XCB_MOD_MASK_LOCK};
        for (quint32 sym : {numLockSym, scrollLockSym}) {
            const uint16_t m = maskOf(mapping.get(), sym);
            // Two locks on one modifier count once; a repeated mask would double the variants with
            // duplicates.
            if (m && !locks.contains(m))
                locks.append(m);
        }
        lockVariants = {0};
        for (uint16_t lock : locks) {
            // The size is taken before appending, so each lock doubles the list once. With Caps
            // Lock (2) and Num Lock on Mod2 (16) it grows from {0} to {0, 2} to {0, 2, 16, 18}.
            const qsizetype n = lockVariants.size();
            for (qsizetype i = 0; i < n; ++i)
                lockVariants.append(lockVariants[i] | lock);
        }
    }

    uint16_t lockMask() const
    {
        uint16_t all = 0;
        for (uint16_t v : lockVariants)
            all |= v;
        return all;
    }

    xcb_keycode_t keycodeFor(qint64 keyCode) const
    {
        const QByteArray name = xkbKeyName(keyCode);
        if (!name.isEmpty()) {
            if (const auto it = names.constFind(name); it != names.constEnd())
                return it.value();
        }
        // A server without XKB names: the key that types the character of the US layout.
        const quint32 sym = keysymForKeyCode(quint16(keyCode));
        // Also reached when the server has names but not this one. 0 means no key was found.
        return sym ? firstKeycode(sym) : xcb_keycode_t(0);
    }

    void ungrabKeys(const Binding &b)
    {
        for (uint16_t v : lockVariants)
            xcb_ungrab_key(conn.c, b.key, conn.root, uint16_t(b.mods | v));
        xcb_flush(conn.c);
    }

    // All or nothing: a shortcut that worked only with some locks on would be worse than a
    // refusal. The binding's key, mask and grabbed flag are rewritten whatever the outcome.
    GrabResult grabKeys(Binding &b)
    {
        b.grabbed = false;
        b.key = keycodeFor(b.keyCode);
        b.mods = xModifiers(b.modifiers);
        if (!b.key)
            return GrabResult::unsupported;
        // All requests go out before the first reply is awaited, so the variants don't each cost a
        // round trip.
        QList<xcb_void_cookie_t> cookies;
        for (uint16_t v : lockVariants) {
            cookies.append(xcb_grab_key_checked(conn.c, 1, conn.root, uint16_t(b.mods | v), b.key,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool taken = false, failed = false;
        // Each cookie is checked even after a failure, so one variant held elsewhere is enough to
        // answer taken rather than unsupported.
        for (const xcb_void_cookie_t &cookie : cookies) {
            Reply<xcb_generic_error_t> error(xcb_request_check(conn.c, cookie));
            if (error) {
                failed = true;
                taken = taken || error->error_code == badAccess;
            }
        }
        if (failed) {
            // Only our own grabs go; another client's stay as they are.
            ungrabKeys(b);
            return taken ? GrabResult::taken : GrabResult::unsupported;
        }
        b.grabbed = true;
        return GrabResult::grabbed;
    }
};

X11GlobalKeys::X11GlobalKeys()
    : d(std::make_unique<Private>())
{
}

X11GlobalKeys::~X11GlobalKeys() = default;

bool X11GlobalKeys::canGrab() const
{
    // Looks at the environment only; grab() can still answer unsupported when the connection
    // fails.
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

GlobalKeys::GrabResult X11GlobalKeys::grab(quint32 id, qint64 keyCode, qint64 modifiers)
{
    if (!d->opened) {
        // The connection is opened on first use: commands that never grab never pay for it.
        d->opened = true;
        // A failed attempt is not repeated, since opened is already set; later calls answer
        // unsupported.
        d->conn = openConnection();
        if (d->conn.c) {
            d->symbols = xcb_key_symbols_alloc(d->conn.c);
            d->readMapping();
            d->notifier = new QSocketNotifier(xcb_get_file_descriptor(d->conn.c), QSocketNotifier::Read, this);
            connect(d->notifier, &QSocketNotifier::activated, this, &X11GlobalKeys::readEvents);
        }
    }
    if (!d->conn.c)
        return GrabResult::unsupported;
    // An id holds one binding. The old one goes first, so when the new grab fails the id is left
    // with none.
    ungrab(id);
    Private::Binding b{keyCode, modifiers};
    const GrabResult result = d->grabKeys(b);
    if (result == GrabResult::grabbed)
        d->bindings.insert(id, b);
    // Waiting for the grab replies may have queued events the notifier will not see.
    QTimer::singleShot(0, this, &X11GlobalKeys::readEvents);
    return result;
}

void X11GlobalKeys::ungrab(quint32 id)
{
    const auto it = d->bindings.find(id);
    if (it == d->bindings.end())
        return;
    if (it->grabbed && d->conn.c)
        d->ungrabKeys(*it);
    d->bindings.erase(it);
}

void X11GlobalKeys::readEvents()
{
    if (!d->conn.c)
        return;
    if (xcb_connection_has_error(d->conn.c)) {
        // A broken socket stays readable, so the notifier would otherwise fire without end.
        d->notifier->setEnabled(false);
        return;
    }
    // Ids are collected first and reported last: a listener may call grab() or ungrab(), which
    // would change the bindings under the loop.
    QList<quint32> pressed;
    bool remap = false;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(d->conn.c)}) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto *e = reinterpret_cast<const xcb_key_release_event_t *>(event.get());
            d->lastReleaseKey = e->detail;
            d->lastReleaseTime = e->time;
        } else if (type == XCB_KEY_PRESS) {
            const auto *e = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            // Auto-repeat sends a release and a press with one time stamp: one press per stroke.
            if (e->detail == d->lastReleaseKey && e->time == d->lastReleaseTime)
                continue;
            // Locks and pointer buttons are masked out to compare with the plain mask. Control
            // with Num Lock on Mod2 arrives as 0x14 and becomes 0x04.
            const uint16_t mods = e->state & modifierBits & ~d->lockMask();
            for (auto it = d->bindings.cbegin(); it != d->bindings.cend(); ++it) {
                if (it->grabbed && it->key == e->detail && it->mods == mods)
                    pressed.append(it.key());
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            // The symbols must be fresh before readMapping() below, which finds the lock keys
            // through them.
            xcb_refresh_keyboard_mapping(d->symbols, reinterpret_cast<xcb_mapping_notify_event_t *>(event.get()));
            remap = true;
        }
    }
    if (remap) {
        // Tools remap spare keycodes all the time (xdotool does for every key it types);
        // a binding whose key and lock masks stay the same keeps its grab, so no press
        // falls into a gap between ungrab and grab.
        const QList<uint16_t> oldVariants = d->lockVariants;
        d->readMapping();
        for (auto it = d->bindings.begin(); it != d->bindings.end(); ++it) {
            if (it->grabbed && d->keycodeFor(it->keyCode) == it->key && d->lockVariants == oldVariants)
                continue;
            if (it->grabbed) {
                // ungrabKeys() walks lockVariants, so the old list is put back for the call; with
                // the new one, grabs made under the former lock masks would stay behind.
                const QList<uint16_t> now = d->lockVariants;
                d->lockVariants = oldVariants;
                d->ungrabKeys(*it);
                d->lockVariants = now;
            }
            const GrabResult r = d->grabKeys(*it);
            CaretLog::note(QStringLiteral("keyboard mapping changed: hot key %1 re-grabbed: %2")
                               .arg(it.key())
                               .arg(r == GrabResult::grabbed ? QStringLiteral("true") : QStringLiteral("false")));
        }
    }
    // Reading the mapping and grabbing again wait for replies too, which may leave events queued
    // without a socket signal.
    if (remap)
        QTimer::singleShot(0, this, &X11GlobalKeys::readEvents);
    for (quint32 id : pressed)
        notifyPressed(id);
}

} // namespace platform::x11
