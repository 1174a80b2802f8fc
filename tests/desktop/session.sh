#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display, D-Bus session bus,
# window manager (and panel, tray, clipboard manager where the desktop has them) and
# accessibility bus. Every process started in the session is ended on exit.
#   [TAVRIN_DESKTOP=openbox|xfce|gnome|kde|sway|kwin-wayland|gnome-wayland] tests/desktop/session.sh COMMAND [ARGS...]
#     openbox  openbox alone (the default)
#     xfce     xfsettingsd, xfwm4 (four workspaces), xfce4-panel's default panel with its
#              status tray, xfce4-clipman
#     gnome    GNOME on Xorg: gnome-shell as window manager and compositor, with the
#              AppIndicator extension (a StatusNotifierItem host)
#     kde      kwin_x11, Plasma's window manager
#   Wayland sessions, without Xvfb: the compositor runs headless and starts Xwayland.
#     sway           sway on wlroots' headless backend, waybar (a StatusNotifierItem host),
#                    pipewire, xdg-desktop-portal with its wlr backend. sway refuses to run
#                    as root: as root, it runs as the user tavrin-wayland (created here)
#     kwin-wayland   kwin_wayland --virtual: Plasma's compositor with its kglobalaccel
#     gnome-wayland  gnome-shell --headless with a virtual monitor, as gnome above
# The command sees DISPLAY (Xwayland's on Wayland), DBUS_SESSION_BUS_ADDRESS, GTK_MODULES,
# TAVRIN_DESKTOP, the desktop's XDG_CURRENT_DESKTOP and XDG_SESSION_TYPE, WAYLAND_DISPLAY
# on Wayland, and a private HOME/XDG tree. Its exit status is the session's; nothing of the
# session is left behind, also when it is killed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The processes of session ROOT: everything started inside carries its marker in the
# environment (services the bus starts too, and daemons that left their parent).
session_pids() {
  grep -lzxF "TAVRIN_SESSION_ROOT=$1" /proc/[0-9]*/environ 2>/dev/null | sed -e 's|^/proc/||' -e 's|/environ$||' || true
}

# Ends every process of session ROOT, then its X server, and removes its tree. Mounts made
# inside it (the document portal's FUSE file system) would make the removal fail.
reap() {
  local root=$1 pids sig i m
  [ -d "$root" ] || return 0
  for sig in TERM KILL; do
    pids=$(session_pids "$root")
    [ -n "$pids" ] || break
    # shellcheck disable=SC2086
    kill -s "$sig" $pids 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      [ -n "$(session_pids "$root")" ] || break 2
      sleep 0.05
    done
  done
  if [ -s "$root/xvfb.pid" ]; then
    kill "$(cat "$root/xvfb.pid")" 2>/dev/null || true
  fi
  # A compositor's Xwayland ended by KILL leaves its lock and socket: free the number.
  if [ -s "$root/xdisplay" ]; then
    n=$(cat "$root/xdisplay")
    n=${n#:}
    if [ ! -f "/tmp/.X$n-lock" ] || ! kill -0 "$(tr -d ' ' <"/tmp/.X$n-lock")" 2>/dev/null; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
  fi
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
    fusermount3 -u -z "$m" 2>/dev/null || fusermount -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  rm -rf "$root" 2>/dev/null || { sleep 0.2; rm -rf "$root" 2>/dev/null; } || true
}

# The watcher: once the session's script is gone however it ended (a test's time running
# out kills it outright), it reaps what is left.
if [ -n "${TAVRIN_SESSION_REAP:-}" ]; then
  tail --pid="$1" -f /dev/null 2>/dev/null || true
  reap "$TAVRIN_SESSION_REAP"
  exit 0
fi

desktop=${TAVRIN_DESKTOP:-openbox}
case "$desktop" in
  openbox | xfce | gnome | kde) wayland="" ;;
  sway | kwin-wayland | gnome-wayland) wayland=1 ;;
  *)
    echo "session.sh: unknown TAVRIN_DESKTOP '$desktop' (openbox, xfce, gnome, kde, sway, kwin-wayland or gnome-wayland)" >&2
    exit 2
    ;;
esac
# The user sway runs as when we are root.
wayland_user=tavrin-wayland

if [ -z "${TAVRIN_IN_SESSION:-}" ]; then
  root=$(mktemp -d /tmp/tavrin-session.XXXXXX)
  TAVRIN_SESSION_REAP="$root" setsid -f bash "$0" "$$" </dev/null >/dev/null 2>&1
  status=1
  cleanup() {
    set +e
    reap "$root"
    exit "$status"
  }
  trap cleanup EXIT
  trap 'status=130; exit' INT
  trap 'status=143; exit' TERM
  trap 'status=129; exit' HUP
  mkdir -p "$root/home" "$root/config" "$root/data" "$root/state" "$root/cache" "$root/runtime" "$root/services"
  chmod 700 "$root/runtime"
  # sway as its own user: it reaches its folder in the tree and the session bus.
  bus_users=""
  if [ "$desktop" = sway ] && [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$wayland_user" >/dev/null 2>&1; then
      # Two sessions may start at once: the loser's "exists" is fine.
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$wayland_user" 2>/dev/null \
        || id -u "$wayland_user" >/dev/null
    fi
    mkdir "$root/wayland"
    chown "$wayland_user:" "$root/wayland"
    chmod 700 "$root/wayland"
    chmod 711 "$root"
    bus_users="<allow user=\"$wayland_user\"/>"
  fi

  # The session bus offers the system's services but two. The document portal: once
  # activated (a GTK editor does it), it mounts a FUSE file system in the runtime folder
  # that outlives the bus; nothing tested here hands documents to sandboxed applications.
  # GNOME Keyring's secret service: the desktop portal starts it as soon as anything asks
  # for a portal (xfce4-clipman does at once), locked and without a login keyring, where a
  # login would have started it unlocked; the suites start theirs as a login does.
  IFS=: read -r -a datadirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  for d in "${datadirs[@]}"; do
    for f in "$d"/dbus-1/services/*.service; do
      [ -e "$f" ] || continue
      grep -qxE 'Name=(org.freedesktop.portal.Documents|org.freedesktop.secrets|org.freedesktop.impl.portal.Secret|org.gnome.keyring)' "$f" \
        && continue
      # The wlr screen capture backend serves wlroots compositors only; elsewhere the
      # portal would start it for every desktop and it would fail.
      [ "$desktop" = sway ] || ! grep -qx 'Name=org.freedesktop.impl.portal.desktop.wlr' "$f" || continue
      [ -e "$root/services/${f##*/}" ] || ln -s "$f" "$root/services/${f##*/}"
    done
  done
  cat >"$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$root/data/dbus-1/services</servicedir>
  <servicedir>$root/services</servicedir>
  <policy context="default">${bus_users}
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
EOF

  display=""
  if [ -z "$wayland" ]; then
    # Xvfb picks a free display itself and writes its number to the pipe: two sessions
    # started at the same moment cannot end up on one server. -noreset: by default the
    # server resets when its last client leaves, and a client connecting during the reset
    # (the window manager right after a probe below) is refused.
    mkfifo "$root/displayfd"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset -ac 3>"$root/displayfd" >"$root/xvfb.log" 2>&1 &
    xvfb_pid=$!
    echo "$xvfb_pid" >"$root/xvfb.pid"
    number=""
    read -r -t 60 number <"$root/displayfd" || true
    if [ -z "$number" ]; then
      echo "session.sh: Xvfb did not start" >&2
      cat "$root/xvfb.log" >&2
      exit
    fi
    display=":$number"
    deadline=$((SECONDS + 60))
    until DISPLAY="$display" xprop -root >/dev/null 2>&1; do
      if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "session.sh: Xvfb on $display does not answer" >&2
        cat "$root/xvfb.log" >&2
        exit
      fi
      sleep 0.05
    done
  fi

  export DISPLAY="$display" HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    TAVRIN_DESKTOP="$desktop"
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
    DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_SHELL_SESSION_MODE
  # On Wayland the compositor's Xwayland sets the display, inside.
  [ -z "$wayland" ] || unset DISPLAY XAUTHORITY
  # The marker goes to the session only, not to this shell: reap finds the session by it.
  set +e
  TAVRIN_SESSION_ROOT="$root" TAVRIN_IN_SESSION=1 dbus-run-session --config-file="$root/bus.conf" -- "$0" "$@"
  status=$?
  set -e
  exit
fi

# Inside the D-Bus session.
root=$TAVRIN_SESSION_ROOT
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Anything else the command left behind in this session (editors, helpers).
  pkill -P $$ 2>/dev/null || true
}
trap finish EXIT

started() { # NAME COMMAND...: a process of the desktop, its output in NAME.log
  local name=$1
  shift
  "$@" >"$root/$name.log" 2>&1 &
  pids+=($!)
  logs+=("$root/$name.log")
}
logs=()
[ -n "$wayland" ] || logs+=("$root/xvfb.log")
# Debian's Python, which has the GObject bindings (a python3 earlier on PATH may not).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
not_ready() {
  echo "session.sh: the $desktop desktop or the accessibility bus did not start on ${WAYLAND_DISPLAY:-${DISPLAY:-}}" >&2
  for l in "${logs[@]}"; do
    echo "--- ${l##*/}" >&2
    cat "$l" >&2
  done
  exit 1
}

if [ -n "$wayland" ]; then
  export XDG_SESSION_TYPE=wayland
else
  export XDG_SESSION_TYPE=x11
fi
# A system bus of the session's own, with no services on it: GNOME Shell looks for
# logind, UPower and the like there and manages without them, but not without a bus.
system_bus() {
  cat >"$root/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$root/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  started system-bus dbus-daemon --nofork --nopidfile --config-file="$root/system-bus.conf"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/system_bus_socket"
}
# GNOME Shell's settings and an extension of the session's own.
gnome_shell_setup() {
  # The shell shows its overview once it has started, as at a login, and takes no clicks
  # until then: an extension of the session's own hides it as a user would with Escape
  # and tells by a bus name that the shell is ready.
  ext="$XDG_DATA_HOME/gnome-shell/extensions/session-ready@tavrin.test"
  mkdir -p "$ext"
  cat >"$ext/metadata.json" <<EOF
{ "uuid": "session-ready@tavrin.test", "name": "Session ready", "description": "Test sessions",
  "shell-version": ["40", "41", "42", "43", "44"] }
EOF
  cat >"$ext/extension.js" <<'EOF'
const { Gio, GLib } = imports.gi;
const Main = imports.ui.main;
let nameId = 0;
function init() {}
function enable() {
  const announce = () => {
    const envFile = GLib.getenv('TAVRIN_COMPOSITOR_ENV');
    if (envFile && nameId === 0) {
      const vars = ['WAYLAND_DISPLAY', 'DISPLAY', 'XAUTHORITY'].map(v => `${v}=${GLib.getenv(v) || ''}\n`).join('');
      GLib.file_set_contents(`${envFile}.part`, vars);
      Gio.File.new_for_path(`${envFile}.part`).move(Gio.File.new_for_path(envFile), Gio.FileCopyFlags.OVERWRITE, null, null);
    }
    if (nameId === 0)
      nameId = Gio.bus_own_name(Gio.BusType.SESSION, 'app.tavrin.test.DesktopReady', Gio.BusNameOwnerFlags.NONE, null, null, null);
  };
  const started = () => {
    if (!Main.overview.visible)
      return announce();
    Main.overview.connect('hidden', announce);
    Main.overview.hide();
  };
  if (Main.layoutManager._startingUp)
    Main.layoutManager.connect('startup-complete', started);
  else
    started();
}
function disable() {
  if (nameId !== 0)
    Gio.bus_unown_name(nameId);
  nameId = 0;
}
EOF
  gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com', 'session-ready@tavrin.test']"
  gsettings set org.gnome.shell disable-extension-version-validation true
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '99'
}
# A Wayland compositor's first client writes the displays it offers to a file (the
# compositor starts it once it serves them): the session takes them from there. Where the
# compositor runs as another user (sway), it lets TAVRIN_XHOST into its Xwayland first.
compositor_ready() {
  cat >"$root/compositor-ready" <<'EOF'
#!/bin/sh
if [ -n "${TAVRIN_XHOST:-}" ]; then xhost "+si:localuser:$TAVRIN_XHOST" >/dev/null || exit 1; fi
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nXAUTHORITY=%s\n' "$WAYLAND_DISPLAY" "${DISPLAY:-}" "${XAUTHORITY:-}" >"$1.part" && mv "$1.part" "$1"
EOF
  chmod 755 "$root/compositor-ready"
}
compositor_env() { # FILE
  "$python" "$here/sessionwait.py" 90 "file:$1" || not_ready
  local name value
  while IFS='=' read -r name value; do
    case "$name" in
      WAYLAND_DISPLAY | DISPLAY | XAUTHORITY) [ -z "$value" ] || export "$name=$value" ;;
    esac
  done <"$1"
  # reap frees Xwayland's display number should it be killed.
  [ -z "${DISPLAY:-}" ] || echo "$DISPLAY" >"$root/xdisplay"
  # Services the bus starts (portals) connect to the compositor.
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP >/dev/null 2>&1 || true
}
ready=(wm bus:org.a11y.Bus)
case "$desktop" in
  openbox)
    started openbox openbox
    ;;
  xfce)
    export XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_DESKTOP=xfce DESKTOP_SESSION=xfce XDG_MENU_PREFIX=xfce-
    # The default panel, as the panel's first start offers it ("Use default config").
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cp /etc/xdg/xfce4/panel/default.xml "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
    started xfsettingsd xfsettingsd --no-daemon --sm-client-disable
    started xfwm4 xfwm4 --sm-client-disable
    started xfce4-panel xfce4-panel --sm-client-disable
    started xfce4-clipman xfce4-clipman
    ready+=(desktops:4 selection:_XSETTINGS_S0 selection:_NET_SYSTEM_TRAY_S0 bus:org.kde.StatusNotifierWatcher
      selection:CLIPBOARD_MANAGER)
    ;;
  gnome)
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome-xorg DESKTOP_SESSION=gnome-xorg GNOME_SHELL_SESSION_MODE=user
    gnome_shell_setup
    system_bus
    started gnome-shell gnome-shell --x11 --replace
    ready+=(bus:org.gnome.Shell bus:app.tavrin.test.DesktopReady bus:org.kde.StatusNotifierWatcher)
    ;;
  kde)
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE DESKTOP_SESSION=plasma KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    started kwin kwin_x11 --replace
    ready+=(bus:org.kde.KWin)
    ;;
  sway)
    export XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway DESKTOP_SESSION=sway
    # As root, sway runs as its own user in a folder of its own, with the session's clients
    # (this user) let into its Xwayland; the Wayland socket is linked into our runtime folder.
    if [ -d "$root/wayland" ]; then
      swaydir=$root/wayland
      as_sway=(setpriv --reuid="$wayland_user" --regid="$wayland_user" --clear-groups --inh-caps=-all --)
    else
      swaydir=$XDG_RUNTIME_DIR
      as_sway=()
    fi
    cat >"$root/sway.config" <<EOF
xwayland enable
swaybg_command -
swaynag_command -
output * resolution 1600x1000 position 0 0
exec $root/compositor-ready $swaydir/compositor.env
EOF
    compositor_ready
    started sway "${as_sway[@]}" env HOME="$swaydir" XDG_RUNTIME_DIR="$swaydir" SWAYSOCK="$swaydir/sway-ipc.sock" \
      WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman TAVRIN_XHOST="$(id -un)" sway -c "$root/sway.config"
    compositor_env "$swaydir/compositor.env"
    [ "$swaydir" = "$XDG_RUNTIME_DIR" ] || ln -s "$swaydir/$WAYLAND_DISPLAY" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
    export SWAYSOCK="$swaydir/sway-ipc.sock"
    # waybar's tray is the StatusNotifierItem host; the portal's wlr backend captures
    # screens, with pipewire for its streams.
    mkdir -p "$XDG_CONFIG_HOME/waybar"
    cat >"$XDG_CONFIG_HOME/waybar/config" <<EOF
{ "layer": "top", "position": "top", "height": 30,
  "modules-left": ["sway/workspaces"], "modules-right": ["tray"], "tray": { "spacing": 4 } }
EOF
    # The portal's wlr backend needs pipewire running when it starts.
    started pipewire pipewire
    "$python" "$here/sessionwait.py" 90 "socket:$XDG_RUNTIME_DIR/pipewire-0" || not_ready
    started waybar waybar
    dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.StartServiceByName string:org.freedesktop.portal.Desktop uint32:0
    # The wlr backend can leave a call that came in while it set itself up unread until
    # the next one comes (the portal's first, which holds up the portal's start): pinged
    # until it answers, it reads them.
    ready+=(wayland:wl_output ping:org.freedesktop.impl.portal.desktop.wlr bus:org.freedesktop.portal.Desktop
      bus:org.kde.StatusNotifierWatcher)
    ;;
  kwin-wayland)
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE DESKTOP_SESSION=plasmawayland KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    # kwin_wayland carries a file capability that a container's bounding set may not allow,
    # which makes exec fail: a copy without it runs (it only raises a resource limit).
    cp /usr/bin/kwin_wayland "$root/kwin_wayland"
    compositor_ready
    # KWin lets the suites' own clients use its restricted interfaces (fake input presses
    # the shortcuts), which in a user's session only programs with a desktop file may.
    started kwin env -u QT_QPA_PLATFORM KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$root/kwin_wayland" --virtual --xwayland --no-lockscreen --socket wayland-1 \
      --width 1600 --height 1000 "$root/compositor-ready $root/compositor.env"
    compositor_env "$root/compositor.env"
    ready+=(wayland:wl_output bus:org.kde.KWin bus:org.kde.kglobalaccel)
    ;;
  gnome-wayland)
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome GNOME_SHELL_SESSION_MODE=user
    gnome_shell_setup
    system_bus
    TAVRIN_COMPOSITOR_ENV="$root/compositor.env" started gnome-shell gnome-shell --wayland --headless \
      --virtual-monitor 1600x1000 --wayland-display wayland-1
    compositor_env "$root/compositor.env"
    ready+=(wayland:wl_output bus:org.gnome.Shell bus:app.tavrin.test.DesktopReady bus:org.kde.StatusNotifierWatcher)
    ;;
esac
started atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0 QT_ACCESSIBILITY=1
gsettings set org.gnome.desktop.interface toolkit-accessibility true 2>/dev/null || true
# Wait until the desktop and the accessibility bus answer (bounded for a loaded two-core
# machine; the wait ends as soon as all do).
"$python" "$here/sessionwait.py" 90 "${ready[@]}" || not_ready

# A headless compositor's seat has no keyboard, and without one no window is activated nor
# any text field focused, as they are for a user at a keyboard: a virtual one joins it
# (KWin's virtual seat has one already).
case "$desktop" in
  sway)
    started seat-keyboard wtype -M shift -s 86400000 -m shift
    "$python" "$here/sessionwait.py" 30 sway-keyboard || not_ready
    ;;
  gnome-wayland)
    started seat-keyboard "$python" "$here/seat_keyboard.py" "$root/seat-keyboard.ready"
    "$python" "$here/sessionwait.py" 30 "file:$root/seat-keyboard.ready" || not_ready
    ;;
esac

"$@"
