#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit suites and desktop suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --preset default -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" "$@"
