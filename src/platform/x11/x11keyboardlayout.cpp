#include "x11keyboardlayout.h"

#include <QGuiApplication>

#include <xcb/xcb_keysyms.h>

namespace platform::x11 {

std::optional<quint32> baseKeysym(quint32 keycode)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || keycode > 255)
        return std::nullopt;
    // Allocated per call: the layout may have changed since the last key, and recording
    // sees one key press at a time.
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(x11->connection());
    if (!symbols)
        return std::nullopt;
    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(keycode), 0);
    xcb_key_symbols_free(symbols);
    if (sym == 0)
        return std::nullopt;
    return sym;
}

} // namespace platform::x11
