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
  libxcb1-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-xinput-dev libxcb-xfixes0-dev libx11-xcb-dev libx11-dev libxkbcommon-dev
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
  # a tray host and keyboard layouts for the tray application's tests
  trayer x11-xkb-utils
  # a clipboard manager that takes a clipboard over with the ICCCM SAVE_TARGETS hand-over
  xfce4-settings
  at-spi2-core gsettings-desktop-schemas libglib2.0-bin dconf-gsettings-backend python3-gi gir1.2-atspi-2.0
  fonts-dejavu-core fonts-noto-cjk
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
