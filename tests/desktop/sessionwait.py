#!/usr/bin/env python3
"""Waits until a desktop session is ready: every condition named on the command line holds.

    sessionwait.py SECONDS CONDITION...

Conditions:
    wm                 a window manager announces itself (_NET_SUPPORTING_WM_CHECK on the root
                       window names a live window that names itself) and supports
                       _NET_ACTIVE_WINDOW
    selection:NAME     the X selection NAME has an owner (_NET_SYSTEM_TRAY_S0, CLIPBOARD_MANAGER)
    bus:NAME           the D-Bus name NAME has an owner on the session bus
    desktops:N         the window manager offers N workspaces (_NET_NUMBER_OF_DESKTOPS)

Exits 0 as soon as all hold, 1 with the ones that did not when SECONDS have passed.
"""

import ctypes
import ctypes.util
import sys
import time

from gi.repository import Gio, GLib

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# A check window that goes away between two requests (a window manager being replaced) is a
# BadWindow error, which would end this process: ignore it and ask again.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_errors = []


@ERROR_HANDLER
def _on_error(display, event):
    _errors.append(1)
    return 0


x11.XSetErrorHandler(_on_error)

display = x11.XOpenDisplay(None)
if not display:
    print("sessionwait: cannot open the display", file=sys.stderr)
    sys.exit(1)
root = x11.XDefaultRootWindow(display)
XA_ANY = 0


def atom(name):
    return x11.XInternAtom(display, name.encode(), 0)


def cardinals(window, prop):
    """The 32-bit items of a window property (CARDINAL, WINDOW, ATOM); None when absent."""
    type_ = ctypes.c_ulong()
    fmt = ctypes.c_int()
    count = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.c_void_p()
    _errors.clear()
    status = x11.XGetWindowProperty(display, window, atom(prop), 0, 4096, 0, XA_ANY, ctypes.byref(type_),
                                    ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                    ctypes.byref(data))
    x11.XSync(display, 0)
    if status != 0 or _errors or not data.value:
        return None
    try:
        if fmt.value != 32:
            return None
        # Xlib hands 32-bit items over as longs.
        return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: count.value])
    finally:
        x11.XFree(data)


def wm_ready():
    check = cardinals(root, "_NET_SUPPORTING_WM_CHECK")
    if not check:
        return False
    if cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") != check[:1]:
        return False
    supported = cardinals(root, "_NET_SUPPORTED") or []
    return atom("_NET_ACTIVE_WINDOW") in supported


_bus = None


def bus_has(name):
    global _bus
    try:
        if _bus is None:
            _bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = _bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                               Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return False


def holds(condition):
    kind, _, arg = condition.partition(":")
    if kind == "wm":
        return wm_ready()
    if kind == "selection":
        return x11.XGetSelectionOwner(display, atom(arg)) != 0
    if kind == "bus":
        return bus_has(arg)
    if kind == "desktops":
        return cardinals(root, "_NET_NUMBER_OF_DESKTOPS") == [int(arg)]
    raise SystemExit(f"sessionwait: unknown condition {condition}")


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    conditions = sys.argv[2:]
    while True:
        pending = [c for c in conditions if not holds(c)]
        if not pending:
            return 0
        if time.monotonic() >= deadline:
            print("sessionwait: not ready: " + " ".join(pending), file=sys.stderr)
            return 1
        time.sleep(0.05)


sys.exit(main())
