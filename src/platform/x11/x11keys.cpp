/*
 * Types key strokes through the XTEST extension and reads which modifiers are held. Each of the
 * two classes has a connection and a mutex of its own, so they do not wait for each other. A
 * stroke goes from macOS key code to keysym to X key code; postKey() then lifts the modifiers held
 * at that moment, plays the wanted ones around the key and presses the lifted ones again.
 * canPostKeys() must hold before the helpers in Private are used.
 */
#include "x11keys.h"

#include "xcbutil_p.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <mutex>
#include <vector>

namespace platform::x11 {

quint32 keysymForKeyCode(quint16 keyCode)
{
    // macOS virtual key codes of the ANSI layout.
    static const quint32 table[] = {
        XK_a, XK_s, XK_d, XK_f, XK_h, XK_g, XK_z, XK_x, XK_c, XK_v,           // 0-9
        0, XK_b, XK_q, XK_w, XK_e, XK_r, XK_y, XK_t, XK_1, XK_2,              // 10-19
        XK_3, XK_4, XK_6, XK_5, XK_equal, XK_9, XK_7, XK_minus, XK_8, XK_0,   // 20-29
        XK_bracketright, XK_o, XK_u, XK_bracketleft, XK_i, XK_p, XK_Return,   // 30-36
        XK_l, XK_j, XK_apostrophe, XK_k, XK_semicolon, XK_backslash, XK_comma, // 37-43
        XK_slash, XK_n, XK_m, XK_period, XK_Tab, XK_space, XK_grave,          // 44-50
        XK_BackSpace, 0, XK_Escape,                                           // 51-53
    };
    // 0 means no symbol, both for the gaps inside the table and for codes past its end: 14 gives
    // XK_e, while 10 and 60 give 0.
    return keyCode < std::size(table) ? table[keyCode] : 0;
}

namespace {

struct Connection {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    bool xtest = false;

    Connection()
    {
        const OwnConnection own = openConnection();
        c = own.c;
        if (!c)
            return;
        root = own.root;
        // This reply is cached and owned by xcb, so unlike the others it must not be freed.
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_test_id);
        xtest = ext && ext->present;
    }
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

} // namespace

struct XTestKeySynthesizer::Private {
    std::mutex mutex;
    // Members are destroyed after the destructor body has run, so the symbol table below is freed
    // while this connection is still open.
    Connection x;
    xcb_key_symbols_t *symbols = nullptr;

    Private()
    {
        if (x.c)
            symbols = xcb_key_symbols_alloc(x.c);
    }
    ~Private()
    {
        if (symbols)
            xcb_key_symbols_free(symbols);
    }

    xcb_keycode_t keycode(xcb_keysym_t sym)
    {
        // The first key that carries the symbol is used; 0 means that the layout has none.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, sym);
        xcb_keycode_t code = codes ? codes[0] : 0;
        free(codes);
        return code;
    }

    void fake(uint8_t type, xcb_keycode_t code)
    {
        // Only queues the request; it may stay in the output buffer until postKey() makes its
        // closing round trip.
        xcb_test_fake_input(x.c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    // Key codes of the modifier keys held now (Shift, Control, Mod1 = Alt, Mod4 = Super).
    std::vector<xcb_keycode_t> heldModifierKeys()
    {
        std::vector<xcb_keycode_t> held;
        xcb_get_modifier_mapping_reply_t *map = xcb_get_modifier_mapping_reply(x.c, xcb_get_modifier_mapping(x.c), nullptr);
        xcb_query_keymap_reply_t *keys = xcb_query_keymap_reply(x.c, xcb_query_keymap(x.c), nullptr);
        if (map && keys) {
            const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map);
            const int perModifier = map->keycodes_per_modifier;
            // Rows of the modifier map: Shift, Lock, Control, Mod1 .. Mod5; Lock is a toggle.
            for (int row : {0, 2, 3, 4, 5, 6, 7}) {
                for (int k = 0; k < perModifier; ++k) {
                    const xcb_keycode_t code = codes[row * perModifier + k];
                    // The keymap is a bit field of 256 keys, eight per byte: key code 50 is bit 2
                    // of byte 6. Empty slots of the modifier map are 0 and are skipped.
                    if (code && (keys->keys[code / 8] & (1 << (code % 8))))
                        held.push_back(code);
                }
            }
        }
        free(map);
        free(keys);
        return held;
    }
};

XTestKeySynthesizer::XTestKeySynthesizer()
    : d(std::make_unique<Private>())
{
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

bool XTestKeySynthesizer::canPostKeys() const
{
    return d->x.c && d->x.xtest && d->symbols;
}

void XTestKeySynthesizer::postKey(quint16 keyCode, Modifiers modifiers)
{
    Q_ASSERT(keyCode <= 0xFFFF);
    if (!canPostKeys())
        return;
    // Held for the whole sequence, so strokes posted from two threads cannot mix their modifiers.
    std::lock_guard lock(d->mutex);
    const xcb_keycode_t key = d->keycode(keysymForKeyCode(keyCode));
    if (!key)
        return;
    std::vector<xcb_keycode_t> wanted;
    if (modifiers & Modifier::Command)
        wanted.push_back(d->keycode(XK_Control_L));
    if (modifiers & Modifier::Shift)
        wanted.push_back(d->keycode(XK_Shift_L));
    if (modifiers & Modifier::Option)
        wanted.push_back(d->keycode(XK_Alt_L));
    if (modifiers & Modifier::Control)
        wanted.push_back(d->keycode(XK_Super_L));
    // A modifier without a key in this layout came back as 0, which is no key code and cannot be
    // sent.
    std::erase(wanted, xcb_keycode_t(0));

    // Modifiers the user still holds would otherwise join the stroke. With Alt held, ⌘V is sent as
    // Alt up, Control down, V down, V up, Control up, Alt down.
    const std::vector<xcb_keycode_t> held = d->heldModifierKeys();
    for (xcb_keycode_t code : held)
        d->fake(XCB_KEY_RELEASE, code);
    for (xcb_keycode_t code : wanted)
        d->fake(XCB_KEY_PRESS, code);
    d->fake(XCB_KEY_PRESS, key);
    d->fake(XCB_KEY_RELEASE, key);
    // Released in reverse order, as nested presses, and before the held keys return, so none of
    // them overlaps the stroke.
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it)
        d->fake(XCB_KEY_RELEASE, *it);
    for (xcb_keycode_t code : held)
        d->fake(XCB_KEY_PRESS, code);
    // A round trip: the server has taken every event before the caller starts its wait.
    free(xcb_get_input_focus_reply(d->x.c, xcb_get_input_focus(d->x.c), nullptr));
}

struct X11ModifierState::Private {
    std::mutex mutex;
    Connection x;
};

X11ModifierState::X11ModifierState()
    : d(std::make_unique<Private>())
{
}

X11ModifierState::~X11ModifierState() = default;

bool X11ModifierState::canReadModifiers() const
{
    return d->x.c != nullptr;
}

Modifiers X11ModifierState::currentModifiers() const
{
    if (!d->x.c)
        return Modifier::None;
    std::lock_guard lock(d->mutex);
    // The pointer query is used for its mask, which carries the modifier state along with the
    // pointer position. It is a snapshot, and a missing reply reads the same as no modifier held.
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(d->x.c, xcb_query_pointer(d->x.c, d->x.root), nullptr);
    if (!reply)
        return Modifier::None;
    const uint16_t mask = reply->mask;
    free(reply);
    Modifiers result;
    if (mask & XCB_MOD_MASK_SHIFT)
        result |= Modifier::Shift;
    if (mask & XCB_MOD_MASK_CONTROL)
        result |= Modifier::Command;
    if (mask & XCB_MOD_MASK_1)
        result |= Modifier::Option;
    if (mask & XCB_MOD_MASK_4)
        result |= Modifier::Control;
    return result;
}

} // namespace platform::x11
