#!/usr/bin/env python3
"""Prints the names and texts of the showing accessible objects of one process, one per
line: how a screen reader would see its windows. Usage: atspi_texts.py PID"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING) and depth > 1:
            return
        name = node.get_name() or ""
        if name:
            print(name)
        text = node.get_text_iface()
        if text is not None:
            content = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
            if content and content != name:
                print(content)
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)
    except Exception:  # an object that went away while we looked
        return


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app)
        except Exception:
            continue


main()
