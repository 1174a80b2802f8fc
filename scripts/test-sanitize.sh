#!/usr/bin/env bash
# The second configuration: the unit suites built with Clang under the address and
# undefined-behaviour sanitizers (preset `sanitize`, build-sanitize/), warnings as errors.
# A leak or an undefined behaviour fails its suite (tests/CMakeLists.txt sets the options).
# Arguments go to ctest (e.g. -R name).
set -uo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake --preset sanitize -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null || exit 1
cmake --build --preset sanitize -j "$(nproc)" || exit 1
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir build-sanitize/tests/unit --output-on-failure -j "$jobs" "$@"
