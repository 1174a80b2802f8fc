#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit suites in parallel, then
# the desktop suites one at a time (each starts its own X server, buses and applications,
# and on a small machine parallel sessions starve the applications they drive), then the unit
# suites and the main desktop suites under the sanitizers (scripts/test-sanitize.sh), then each
# fuzz target briefly.
# Arguments go to every ctest run (e.g. -R name).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh || exit 1
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
status=0
ctest --test-dir build/tests/unit --output-on-failure -j "$jobs" "$@" || status=1
ctest --test-dir build/tests/desktop --output-on-failure -j 1 "$@" || status=1
# The unit suites and the main desktop suites again, built with Clang under the sanitizers.
bash scripts/test-sanitize.sh "$@" || status=1
# The ping and release-manifest readers under libFuzzer, 15 s each (tests/fuzz/run.sh).
if [ $# -eq 0 ]; then
  FUZZ_JOBS=$(nproc) bash tests/fuzz/run.sh 15 || status=1
fi
exit $status
