#!/usr/bin/env bash
# The second configuration: built with Clang under the address and undefined-behaviour
# sanitizers (preset `sanitize`, build-sanitize/), warnings as errors. A leak or an undefined
# behaviour fails its suite (tests/CMakeLists.txt sets the options). The unit suites run in
# parallel, then the desktop suites of the application's main paths (tray, caret toolbar to
# card, the card, reading a selection) one at a time: the whole desktop set takes about
# 12 minutes on two cores under the sanitizers, too much beside the rest of CI;
# TAVRIN_SANITIZE_DESKTOP=all runs all of it.
# Arguments go to ctest (e.g. -R name), for the unit and the desktop suites alike.
set -uo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake --preset sanitize -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null || exit 1
cmake --build --preset sanitize -j "$(nproc)" || exit 1
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
status=0
ctest --test-dir build-sanitize/tests/unit --output-on-failure -j "$jobs" "$@" || status=1
if [ $# -gt 0 ]; then
  desktop=("$@")
elif [ "${TAVRIN_SANITIZE_DESKTOP:-}" = all ]; then
  desktop=()
else
  desktop=(-R '^(tray_desktop|tray_desktop_xfce|toolbar_route|toolbar_route_xfce|tst_carddesktop|text_desktop)$')
fi
ctest --test-dir build-sanitize/tests/desktop --output-on-failure -j 1 "${desktop[@]}" || status=1
exit $status
