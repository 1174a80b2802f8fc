#!/usr/bin/env python3
"""A keyboard on GNOME Shell's headless seat, as a user's would be: mutter's remote-desktop
session adds a virtual one, and a window is only activated (and its toolkit only says so)
while the seat has a keyboard. Held until killed; prints "ready" once it exists, and
creates the file named by its argument, if any."""
import sys

from gi.repository import Gio, GLib

SERVICE = 'org.gnome.Mutter.RemoteDesktop'
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
path = bus.call_sync(SERVICE, '/org/gnome/Mutter/RemoteDesktop', SERVICE, 'CreateSession', None,
                     GLib.VariantType('(o)'), 0, -1, None).unpack()[0]
bus.call_sync(SERVICE, path, SERVICE + '.Session', 'Start', None, None, 0, -1, None)
# The device exists once used: Shift pressed and released.
for pressed in (True, False):
    bus.call_sync(SERVICE, path, SERVICE + '.Session', 'NotifyKeyboardKeysym',
                  GLib.Variant('(ub)', (0xffe1, pressed)), None, 0, -1, None)
print('ready', flush=True)
if len(sys.argv) > 1:
    with open(sys.argv[1], 'w') as ready:
        ready.write('ready\n')
GLib.MainLoop().run()
