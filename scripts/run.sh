#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavrin (arguments go to the tavrin binary).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/src/app/tavrin "$@"
