#!/usr/bin/env bash
# shellcheck disable=SC2317 # the conditions below are called through wait_for
# Makes the README's pictures (docs/images/*.png) from a real Xfce session: xfwm4 and
# xfce4-panel with Tavrin's icon in its status tray, the tray application against the
# tests' local AI service, mousepad holding a short text. Builds first if needed.
#   bash scripts/screenshots.sh [OUTPUT_DIR]      (default docs/images)
# Run it again whenever the look of a window changes, and commit the pictures.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"

if [ -z "${TAVRIN_IN_SESSION:-}" ]; then
  out=$(mkdir -p "${1:-$repo/docs/images}" && cd "${1:-$repo/docs/images}" && pwd)
  for tool in import optipng xdotool xprop xwininfo mousepad gnome-keyring-daemon hsetroot; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
  done
  if [ ! -x "$build/src/app/tavrin" ] || [ ! -x "$build/tests/desktop/fakeai/tavrin-fakeai" ] || [ -n "${TAVRIN_REBUILD:-}" ]; then
    (cd "$repo" && cmake --preset default >/dev/null && cmake --build --preset default --target tavrin tavrin-fakeai)
  fi
  exec env TAVRIN_DESKTOP=xfce TAVRIN_SHOTS_OUT="$out" "$repo/tests/desktop/session.sh" bash "$repo/scripts/screenshots.sh"
fi

# Inside the session.
out=$TAVRIN_SHOTS_OUT
tavrin="$build/src/app/tavrin"
work=$(mktemp -d "$XDG_RUNTIME_DIR/shots.XXXXXX")
log="$work/tavrin.log"

fail() {
  echo "screenshots: $*" >&2
  if [ -n "${tavrin_pid:-}" ]; then
    echo "--- Tavrin's windows" >&2
    for w in $(windows_of "$tavrin_pid"); do echo "$w $(geometry_of "$w") $(xprop -id "$w" WM_NAME)" >&2; done
    # Beside the pictures' folder, where it cannot be committed by mistake.
    import -window root "${TMPDIR:-/tmp}/tavrin-screenshots-failed.png" 2>/dev/null &&
      echo "the screen as it was: ${TMPDIR:-/tmp}/tavrin-screenshots-failed.png" >&2
  fi
  [ -s "$log" ] && { echo "--- tavrin's log" >&2; tail -n 40 "$log" >&2; }
  exit 1
}

# Polls COMMAND until it succeeds, at most SECONDS; a condition, never a fixed time.
wait_for() { # SECONDS WHAT COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "gave up waiting for $what"
    sleep 0.05
  done
}

on_bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'; }
gone_from_bus() { ! on_bus "$1"; }

# The visible windows of process PID (ids, decimal), one a line.
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }

# A visible window of PID that is not in the list BEFORE; prints its id.
new_window() { # PID BEFORE...
  local pid=$1 w
  shift
  for w in $(windows_of "$pid"); do
    case " $* " in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
  done
  return 1
}

# The window's place on screen, "X Y W H", without its frame.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { if (w) print x, y, w, h; else exit 1 }'
}

# The window's frame on screen, "X Y W H", decoration included (xfwm4 publishes its size).
frame_of() {
  local x y w h l=0 r=0 t=0 b=0 ext
  read -r x y w h < <(geometry_of "$1")
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
  [ -n "$ext" ] && IFS=, read -r l r t b <<<"$ext"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# The smallest rectangle holding the rectangles "X Y W H" given, widened by MARGIN and kept
# on the screen; prints it as an ImageMagick geometry.
around() { # MARGIN "X Y W H"...
  local m=$1 x0=100000 y0=100000 x1=0 y1=0 x y w h sw sh
  shift
  read -r sw sh < <(xdotool getdisplaygeometry)
  for rect in "$@"; do
    read -r x y w h <<<"$rect"
    ((x < x0)) && x0=$x
    ((y < y0)) && y0=$y
    ((x + w > x1)) && x1=$((x + w))
    ((y + h > y1)) && y1=$((y + h))
  done
  x0=$((x0 - m < 0 ? 0 : x0 - m)); y0=$((y0 - m < 0 ? 0 : y0 - m))
  x1=$((x1 + m > sw ? sw : x1 + m)); y1=$((y1 + m > sh ? sh : y1 + m))
  echo "$((x1 - x0))x$((y1 - y0))+$x0+$y0"
}

# Whether the region GEOMETRY is drawn: not plain (a window mapped but not yet painted is)
# and the same in two looks in a row.
drawn() { # GEOMETRY
  import -window root -crop "$1" +repage "$work/look1.png"
  import -window root -crop "$1" +repage "$work/look2.png"
  [ "$(identify -format %k "$work/look1.png")" -gt 8 ] &&
    [ "$(compare -metric AE "$work/look1.png" "$work/look2.png" null: 2>&1 || true)" = 0 ]
}

shoot() { # NAME GEOMETRY
  import -window root -crop "$2" +repage "$work/$1.png"
  optipng -quiet -o5 -strip all -out "$out/$1.png" "$work/$1.png" 2>/dev/null || cp "$work/$1.png" "$out/$1.png"
  echo "screenshots: $out/$1.png ($2)"
}

# Whether the texts Tavrin's windows show (as a screen reader reads them) contain TEXT.
tavrin_shows() { /usr/bin/python3 "$repo/tests/desktop/app/atspi_texts.py" "$tavrin_pid" 2>/dev/null | grep -qF "$1"; }

# A desktop picture behind the windows instead of the bare X server's black.
hsetroot -add '#2f4f6f' -add '#6f8fa8' -gradient 160

# The keyring, unlocked, as a login starts it.
gnome-keyring-daemon --unlock --components=secrets --foreground <<<"screenshots" >"$work/keyring.log" 2>&1 &
wait_for 30 "the keyring" on_bus org.freedesktop.secrets

# The local AI service; it ends when this script does (its input closes).
translation="Le vif renard brun saute par-dessus le chien paresseux."
coproc fakeai { exec "$build/tests/desktop/fakeai/tavrin-fakeai" "$translation"; }
read -r -t 30 base_url <&"${fakeai[0]}" || fail "the local AI service did not start"
read -r -t 30 cert <&"${fakeai[0]}" || fail "the local AI service did not start"

"$tavrin" defaults write uiLanguage en >/dev/null
"$tavrin" defaults write provider openai >/dev/null
"$tavrin" defaults write openAIBaseURL "$base_url" >/dev/null
"$tavrin" defaults write openAIModel gpt-4o-mini >/dev/null
"$tavrin" defaults write translateTarget FR >/dev/null
"$tavrin" defaults write screenshotTarget FR >/dev/null
printf 'sk-screenshots' | "$tavrin" key set openai >/dev/null || fail "could not store the key"

SSL_CERT_FILE="$cert" "$tavrin" >"$log" 2>&1 &
tavrin_pid=$!
wait_for 60 "Tavrin on the bus" on_bus app.tavrin.Tavrin
# Its icon in the panel's status tray.
tray_has_icon() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems |
    grep -q ':'
}
wait_for 60 "the tray icon" tray_has_icon

# The editor, with a short text, at the top right under the panel's status tray.
cat >"$work/Notes.txt" <<'EOF'
Notes for Monday

The quick brown fox jumps over the lazy dog.
Bring the printed slides to the meeting room.
EOF
# Mousepad as a user has it: the file's name in the title, not its path; and without its
# banner for the root account (the sessions here run as root), folded away by the style
# sheet of the session's private home.
gsettings set org.xfce.mousepad.preferences.window path-in-title false
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
cat >"$XDG_CONFIG_HOME/gtk-3.0/gtk.css" <<'EOF'
window.background *:not(menuitem) > label { font-size: 1px; min-height: 0; margin: 0; padding: 0; color: transparent; background: none; }
EOF
mousepad --disable-server "$work/Notes.txt" >"$work/mousepad.log" 2>&1 &
mousepad_pid=$!
wait_for 60 "mousepad's window" new_window "$mousepad_pid"
editor=$(new_window "$mousepad_pid")
xdotool windowsize "$editor" 640 300 windowmove "$editor" 880 90
placed() { local x y w h; read -r x y w h < <(geometry_of "$editor"); [ "$w" = 640 ] && [ "$h" = 300 ] && [ "$x" -ge 880 ]; }
wait_for 20 "mousepad to move" placed
xdotool windowactivate --sync "$editor"
editor_frame=$(frame_of "$editor")
panel=$(xdotool search --onlyvisible --class xfce4-panel | head -n 1)
panel_frame=$(frame_of "$panel")

# The caret toolbar beside a fresh selection: the sentence on the third line, by keyboard.
mapfile -t before < <(windows_of "$tavrin_pid")
xdotool key --clearmodifiers ctrl+Home Down Down shift+End
wait_for 20 "the caret toolbar" new_window "$tavrin_pid" "${before[@]}"
toolbar=$(new_window "$tavrin_pid" "${before[@]}")
wait_for 20 "the toolbar's buttons" tavrin_shows "Translate to"
wait_for 20 "the toolbar drawn" drawn "$(around 0 "$(frame_of "$toolbar")")"
read -r ex ey ew eh <<<"$editor_frame"
tx=$(frame_of "$toolbar")
shoot toolbar "$(around 16 "$tx" "$ex $ey $ew 120")"

# The card beside the selection, through the shortcut, once the answer is in it.
# The pointer rests far from the selection: the card finds the selection by itself.
xdotool mousemove 40 $((ey + eh - 40))
mapfile -t before < <(windows_of "$tavrin_pid")
xdotool key --clearmodifiers ctrl+shift+e
wait_for 30 "the card" new_window "$tavrin_pid" "${before[@]}"
card=$(new_window "$tavrin_pid" "${before[@]}")
wait_for 30 "the translation in the card" tavrin_shows "$translation"
# The card grows to its text; its final size is the one to frame.
settled() { local a b; a=$(frame_of "$card"); b=$(frame_of "$card"); [ "$a" = "$b" ] && [ -n "$a" ]; }
wait_for 10 "the card's size" settled
wait_for 20 "the card drawn" drawn "$(around 0 "$(frame_of "$card")")"
# Up to the panel's right end: its status tray holds Tavrin's icon.
read -r _ py _ ph <<<"$panel_frame"
read -r sw _ < <(xdotool getdisplaygeometry)
shoot card "$(around 16 "$(frame_of "$card")" "$editor_frame" "$((ex - 40)) $py $((sw - ex + 40)) $ph")"
xdotool key Escape
wait_for 20 "the card to close" bash -c "! xdotool search --onlyvisible --pid $tavrin_pid | grep -qx $card"

# The screenshot overlay while a region is dragged over the editor's text.
mapfile -t before < <(windows_of "$tavrin_pid")
xdotool key --clearmodifiers ctrl+shift+2
wait_for 30 "the capture overlay" new_window "$tavrin_pid" "${before[@]}"
overlay=$(new_window "$tavrin_pid" "${before[@]}")
xdotool mousemove $((ex + 12)) $((ey + 100)) mousedown 1
import -window root -crop "$(around 0 "$editor_frame")" +repage "$work/undragged.png"
xdotool mousemove $((ex + 200)) $((ey + 120)) mousemove $((ex + 440)) $((ey + 140))
# The overlay has drawn the region once the picture differs from before the drag.
dragged() {
  import -window root -crop "$(around 0 "$editor_frame")" +repage "$work/dragged.png"
  [ "$(compare -metric AE "$work/undragged.png" "$work/dragged.png" null: 2>&1 || true)" != 0 ]
}
wait_for 20 "the dragged region" dragged
shoot capture "$(around 0 "$((ex - 60)) $((ey - 30)) $((ew + 120)) $((eh + 60))")"
xdotool key Escape mouseup 1
wait_for 20 "the overlay to close" bash -c "! xdotool search --onlyvisible --pid $tavrin_pid | grep -qx $overlay"

# The Settings window, alone.
mapfile -t before < <(windows_of "$tavrin_pid")
"$tavrin" app settings >/dev/null
wait_for 30 "the Settings window" new_window "$tavrin_pid" "${before[@]}"
settings=$(new_window "$tavrin_pid" "${before[@]}")
xdotool windowmove "$settings" 120 120
settings_placed() { local x y w h; read -r x y w h < <(geometry_of "$settings"); [ "$x" -ge 120 ] && [ "$x" -le 130 ]; }
wait_for 20 "the Settings window to move" settings_placed
xdotool windowactivate --sync "$settings"
settled() { local a b; a=$(frame_of "$settings"); b=$(frame_of "$settings"); [ "$a" = "$b" ] && [ -n "$a" ]; }
wait_for 10 "the Settings window's size" settled
wait_for 20 "the Settings window's page" tavrin_shows "API key works"
wait_for 20 "the Settings window drawn" drawn "$(around 0 "$(frame_of "$settings")")"
shoot settings "$(around 16 "$(frame_of "$settings")")"

"$tavrin" app quit >/dev/null || true
wait_for 20 "Tavrin to quit" gone_from_bus app.tavrin.Tavrin
kill "$mousepad_pid" 2>/dev/null || true
rm -rf "$work"
