#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display, D-Bus session bus,
# openbox window manager and accessibility bus. Every process started here is ended on exit.
#   tests/desktop/session.sh COMMAND [ARGS...]
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, GTK_MODULES and a private HOME/XDG tree.
set -euo pipefail

if [ -z "${TAVRIN_IN_SESSION:-}" ]; then
  root=$(mktemp -d /tmp/tavrin-session.XXXXXX)
  mkdir -p "$root/home" "$root/config" "$root/data" "$root/state" "$root/cache" "$root/runtime"
  chmod 700 "$root/runtime"

  # Xvfb picks a free display itself and writes its number to the pipe: two sessions
  # started at the same moment cannot end up on one server. -noreset: by default the
  # server resets when its last client leaves, and a client connecting during the reset
  # (the window manager right after a probe below) is refused.
  mkfifo "$root/displayfd"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset -ac 3>"$root/displayfd" >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$root"
  }
  trap cleanup EXIT
  number=""
  read -r -t 60 number <"$root/displayfd" || true
  if [ -z "$number" ]; then
    echo "session.sh: Xvfb did not start" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  display=":$number"
  deadline=$((SECONDS + 60))
  until DISPLAY="$display" xprop -root >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "session.sh: Xvfb on $display does not answer" >&2
      cat "$root/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done

  export DISPLAY="$display" HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    TAVRIN_SESSION_ROOT="$root" TAVRIN_IN_SESSION=1
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY
  set +e
  dbus-run-session -- "$0" "$@"
  status=$?
  set -e
  exit $status
fi

# Inside the D-Bus session.
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Anything else the command left behind in this session (editors, helpers).
  pkill -P $$ 2>/dev/null || true
}
trap finish EXIT

openbox >"$TAVRIN_SESSION_ROOT/openbox.log" 2>&1 &
pids+=($!)
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$TAVRIN_SESSION_ROOT/atspi.log" 2>&1 &
pids+=($!)
export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0 QT_ACCESSIBILITY=1
gsettings set org.gnome.desktop.interface toolkit-accessibility true 2>/dev/null || true
# Wait until the window manager and the accessibility bus answer (bounded for a loaded
# two-core machine; the loop ends as soon as both do).
deadline=$((SECONDS + 60))
# openbox sets _NET_SUPPORTED after its check window: wait for both.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
      && xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW' \
      && dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "session.sh: the window manager or the accessibility bus did not start on $DISPLAY" >&2
    cat "$TAVRIN_SESSION_ROOT/xvfb.log" "$TAVRIN_SESSION_ROOT/openbox.log" "$TAVRIN_SESSION_ROOT/atspi.log" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
