#!/usr/bin/env bash
# `tavrin selection --after 2` as a user runs it: start the command, switch to mousepad
# and select a word before the delay ends; the word is printed, found by accessibility.
# Runs inside tests/desktop/session.sh; TAVRIN_BINARY is the tavrin executable.
set -euo pipefail
work=$(mktemp -d)
mousepad_pid=""
tavrin_pid=""
finish() {
  [ -n "$tavrin_pid" ] && kill "$tavrin_pid" 2>/dev/null || true
  [ -n "$mousepad_pid" ] && kill "$mousepad_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

printf 'Hello from mousepad\nsecond line\n' >"$work/note.txt"
mousepad --disable-server "$work/note.txt" >"$work/mousepad.log" 2>&1 &
mousepad_pid=$!
# Bounds for a loaded two-core machine; each wait ends as soon as its condition holds.
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$mousepad_pid" | head -1 || true)
[ -n "$window" ] || { echo "FAIL: mousepad did not show a window"; cat "$work/mousepad.log"; exit 1; }
timeout 30 xdotool windowactivate --sync "$window" || { echo "FAIL: mousepad's window did not become active"; exit 1; }
# mousepad is on the accessibility bus: the registry lists it, the only application.
a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
registered() {
  dbus-send --bus="$a11y" --print-reply=literal --dest=org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
    org.freedesktop.DBus.Properties.Get string:org.a11y.atspi.Accessible string:ChildCount 2>/dev/null \
    | grep -Eq 'int32 [1-9]'
}
deadline=$((SECONDS + 60))
until registered; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: mousepad did not join the accessibility bus"; exit 1; }
  sleep 0.1
done
# The word is selected before the command starts too, so that a slow start of the keys
# below cannot make the read miss it; selecting it again is the same selection.
xdotool key --clearmodifiers ctrl+Home shift+ctrl+Right

"$TAVRIN_BINARY" selection --after 2 >"$work/out.txt" 2>"$work/err.txt" &
tavrin_pid=$!
# The user switches to the editor and selects the first word.
timeout 30 xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+Home shift+ctrl+Right
status=0
wait "$tavrin_pid" || status=$?
tavrin_pid=""
cat "$work/out.txt"
if [ "$status" -ne 0 ]; then echo "FAIL: exit status $status"; cat "$work/err.txt"; exit 1; fi
grep -qx 'text: Hello' "$work/out.txt" || { echo "FAIL: the word was not printed"; exit 1; }
grep -qx 'found by: accessibility' "$work/out.txt" || { echo "FAIL: not found through accessibility"; exit 1; }
grep -qx 'log: read: accessibility selected text' "$work/out.txt" || { echo "FAIL: the read's log line is missing"; exit 1; }
echo PASS
