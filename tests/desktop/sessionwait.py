#!/usr/bin/env python3
"""Waits until a desktop session is ready: every condition named on the command line holds.

    sessionwait.py SECONDS CONDITION...

Conditions:
    wm                 a window manager announces itself (_NET_SUPPORTING_WM_CHECK on the root
                       window names a live window that names itself) and supports
                       _NET_ACTIVE_WINDOW
    selection:NAME     the X selection NAME has an owner (_NET_SYSTEM_TRAY_S0, CLIPBOARD_MANAGER)
    bus:NAME           the D-Bus name NAME has an owner on the session bus
    ping:NAME          NAME answers a ping (org.freedesktop.DBus.Peer), without being started
    desktops:N         the window manager offers N workspaces (_NET_NUMBER_OF_DESKTOPS)
    wayland:INTERFACE  the Wayland compositor ($WAYLAND_DISPLAY) offers the global INTERFACE
    file:PATH          the file PATH exists and is not empty
    socket:PATH        the Unix socket PATH accepts a connection
    sway-keyboard      sway's seat has a keyboard (swaymsg -t get_inputs)

The X display is opened only for the X conditions (a Wayland session may have none).

Exits 0 as soon as all hold, 1 with the ones that did not when SECONDS have passed.
"""

import ctypes
import ctypes.util
import os
import socket
import subprocess
import sys
import time

from gi.repository import Gio, GLib

x11 = None
display = None
root = 0
XA_ANY = 0

# A check window that goes away between two requests (a window manager being replaced) is a
# BadWindow error, which would end this process: ignore it and ask again.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_errors = []


@ERROR_HANDLER
def _on_error(display, event):
    _errors.append(1)
    return 0


def open_x():
    """Opens the X display on the first X condition."""
    global x11, display, root
    if display:
        return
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
    x11.XSetErrorHandler(_on_error)
    display = x11.XOpenDisplay(None)
    if not display:
        print("sessionwait: cannot open the display", file=sys.stderr)
        sys.exit(1)
    root = x11.XDefaultRootWindow(display)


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


# The globals a Wayland compositor offers, through libwayland-client: one connection per
# question, so a compositor that is still starting is simply asked again.
_wl = None
_GLOBAL = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32)
_GLOBAL_REMOVE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)


class _RegistryListener(ctypes.Structure):
    _fields_ = [("global_", _GLOBAL), ("global_remove", _GLOBAL_REMOVE)]


def wayland_globals():
    global _wl
    if _wl is None:
        _wl = ctypes.cdll.LoadLibrary(ctypes.util.find_library("wayland-client") or "libwayland-client.so.0")
        _wl.wl_display_connect.restype = ctypes.c_void_p
        _wl.wl_display_connect.argtypes = [ctypes.c_char_p]
        _wl.wl_display_disconnect.argtypes = [ctypes.c_void_p]
        _wl.wl_display_roundtrip.argtypes = [ctypes.c_void_p]
        _wl.wl_proxy_marshal_constructor.restype = ctypes.c_void_p
        _wl.wl_proxy_add_listener.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        _wl.wl_proxy_destroy.argtypes = [ctypes.c_void_p]
    display = _wl.wl_display_connect(None)
    if not display:
        return set()
    names = set()
    try:
        # wl_display.get_registry, request 1 (the header's inline wl_display_get_registry).
        interface = ctypes.c_void_p.in_dll(_wl, "wl_registry_interface")
        registry = _wl.wl_proxy_marshal_constructor(ctypes.c_void_p(display), ctypes.c_uint32(1),
                                                    ctypes.byref(interface), None)
        if not registry:
            return names
        listener = _RegistryListener(_GLOBAL(lambda data, reg, name, iface, version: names.add(iface.decode())),
                                     _GLOBAL_REMOVE(lambda data, reg, name: None))
        _wl.wl_proxy_add_listener(registry, ctypes.byref(listener), None)
        if _wl.wl_display_roundtrip(display) < 0:
            names.clear()
        _wl.wl_proxy_destroy(registry)
        return names
    finally:
        _wl.wl_display_disconnect(display)


def socket_accepts(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            s.connect(path)
            return True
    except OSError:
        return False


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


def answers_ping(name):
    if not bus_has(name):
        return False
    try:
        _bus.call_sync(name, "/", "org.freedesktop.DBus.Peer", "Ping", None, None,
                       Gio.DBusCallFlags.NO_AUTO_START, 500, None)
        return True
    except GLib.Error:
        return False


def sway_has_keyboard():
    try:
        out = subprocess.run(["swaymsg", "-t", "get_inputs"], capture_output=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b'"type": "keyboard"' in out


def holds(condition):
    kind, _, arg = condition.partition(":")
    if kind == "sway-keyboard":
        return sway_has_keyboard()
    if kind == "bus":
        return bus_has(arg)
    if kind == "ping":
        return answers_ping(arg)
    if kind == "wayland":
        return arg in wayland_globals()
    if kind == "file":
        return os.path.isfile(arg) and os.path.getsize(arg) > 0
    if kind == "socket":
        return socket_accepts(arg)
    if kind in ("wm", "selection", "desktops"):
        open_x()
    if kind == "wm":
        return wm_ready()
    if kind == "selection":
        return x11.XGetSelectionOwner(display, atom(arg)) != 0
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
