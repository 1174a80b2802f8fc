#!/usr/bin/env python3
"""Prints which of one process's accessible objects have the keyboard: "active" when one of
its windows is the active one, "focused" when an object inside has the focus. Usage:
atspi_focus.py PID"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def focused(node, depth=0):
    if node is None or depth > 40:
        return False
    try:
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return True
        return any(focused(node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))
    except Exception:  # an object that went away while we looked
        return False


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    words = set()
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window.get_state_set().contains(Atspi.StateType.ACTIVE):
                    words.add("active")
                    if focused(window):
                        words.add("focused")
        except Exception:
            continue
    print(" ".join(sorted(words)))


main()
