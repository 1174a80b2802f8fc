#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the desktop tests need.
# Idempotent: installs only what is missing. Needs root (or sudo) on Debian 12.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # the sanitizer configuration: Clang and its sanitizer runtimes
  clang libclang-rt-14-dev
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-l10n-tools
  qcoro-qt6-dev qtkeychain-qt6-dev libgl-dev
  # accessibility and X11
  libatspi2.0-dev libglib2.0-dev at-spi2-core
  libxcb1-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-res0-dev libx11-xcb-dev libx11-dev libxkbcommon-dev
  # text recognition
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-chi-sim
  # updates: signatures, archives; release signing, desktop file and AppStream checks, .deb
  libsodium-dev libarchive-dev minisign desktop-file-utils appstream dpkg-dev python3
  # the tesseract command: only the benchmark runs it, as the comparison
  tesseract-ocr
  # usage statistics server: HTTP (Beast, Asio), SQL drivers; its tests: a PostgreSQL server, a headless browser
  libboost-dev libqt6sql6-sqlite libqt6sql6-psql postgresql chromium
  # TLS test certificates
  openssl ca-certificates
  # desktop tests: X server, window manager, buses, keyring, editor, drivers
  xvfb openbox dbus dbus-x11 gnome-keyring libsecret-tools mousepad xdotool xclip x11-utils xcompmgr x11-xserver-utils
  # the README's pictures (scripts/screenshots.sh): screen capture, PNG optimiser, desktop background
  imagemagick optipng hsetroot
  # KWallet (Plasma's keyring) and clipboard histories that a paste must stay out of
  libkf5wallet-bin copyq xfce4-clipman
  # a tray host and keyboard layouts for the tray application's tests
  trayer x11-xkb-utils
  # GNOME's custom key bindings (Wayland sessions): their schema and dconf, written through gsettings
  gnome-settings-daemon-common dconf-service libglib2.0-bin
  # the dark GTK theme (Adwaita-dark) a live theme switch of the tray's tests turns to
  gnome-themes-extra
  # a clipboard manager that takes a clipboard over with the ICCCM SAVE_TARGETS hand-over
  xfce4-settings
  # the desktops the desktop tests also run on (TAVRIN_DESKTOP): Xfce (settings daemon, window
  # manager, panel with its status tray, clipboard manager, terminal), GNOME on Xorg (the shell
  # with its AppIndicator host; Mesa's software GL), KWin on X11 with Plasma's decoration and
  # wallet; the portals and FUSE these desktops bring; another clipboard manager
  xfwm4 xfce4-panel xfce4-clipman xfce4-clipman-plugin xfce4-terminal xfconf
  gnome-shell gnome-shell-extension-appindicator mutter libgl1-mesa-dri
  kwin-x11 kwin-style-breeze libkf5wallet-bin
  xdg-desktop-portal xdg-desktop-portal-gtk fuse3 copyq
  at-spi2-core gsettings-desktop-schemas libglib2.0-bin dconf-gsettings-backend python3-gi gir1.2-atspi-2.0
  fonts-dejavu-core fonts-noto-cjk
  # the Wayland sessions of the desktop tests: sway on wlroots (Xwayland, waybar as the tray
  # host, the portal's wlr backend with pipewire), KWin and GNOME Shell headless; the
  # clipboard tools of wl-clipboard; the Wayland backend's client library, scanner and protocols
  sway xwayland waybar xdg-desktop-portal-wlr pipewire kwin-wayland wl-clipboard
  libwayland-dev libwayland-bin wayland-protocols
  # KWin's fake-input protocol, which the shortcut suites press keys with
  plasma-wayland-protocols
  # a virtual keyboard that gives sway's headless seat a keyboard (and so a focus)
  wtype
  # fuzz targets (tests/fuzz/run.sh): Clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
