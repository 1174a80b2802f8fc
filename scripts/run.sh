#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavrin in the system tray of the current
# desktop. Arguments go to the tavrin binary instead (e.g. `scripts/run.sh app quit`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no desktop session here (DISPLAY is not set); start it from a terminal of your desktop," >&2
  echo "        or try the command line: ./build/src/app/tavrin --help" >&2
  exit 1
fi
exec ./build/src/app/tavrin "$@"
