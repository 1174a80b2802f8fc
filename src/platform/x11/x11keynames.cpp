/*
 * Reads the server's XKB key names through Xlib into a hash from name to key code, real names
 * first and aliases after them, since an alias is resolved through the entry of its real name.
 */
#include "x11keynames_p.h"

// Xlib's macros (None, Bool, Status) stay out of every other file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstring>

namespace platform::x11 {

namespace {
QByteArray keyName(const char *name)
{
    // A name of full length fills its four bytes without a terminator, so the length has to be
    // bounded.
    return QByteArray(name, int(strnlen(name, XkbKeyNameLength)));
}
} // namespace

QHash<QByteArray, quint8> serverKeyNames()
{
    QHash<QByteArray, quint8> names;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return names;
    XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
    if (xkb && XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            const QByteArray name = keyName(xkb->names->keys[kc].name);
            // Unnamed keys are skipped, and on a duplicate name the lowest key code wins.
            if (!name.isEmpty() && !names.contains(name))
                names.insert(name, quint8(kc));
        }
        for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i) {
            const QByteArray alias = keyName(xkb->names->key_aliases[i].alias);
            const QByteArray real = keyName(xkb->names->key_aliases[i].real);
            if (!names.contains(alias) && names.contains(real))
                names.insert(alias, names.value(real));
        }
    }
    if (xkb)
        XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(dpy);
    return names;
}

} // namespace platform::x11
