#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/fuzz_*.cpp) with Clang's libFuzzer, address and
# undefined-behaviour sanitizers in a build folder of its own, and fuzzes each one briefly,
# starting from its seeds in tests/fuzz/corpus/NAME (left unchanged).
#
#   tests/fuzz/run.sh [SECONDS]      default 20 seconds per target; FUZZ_BUILD_DIR, FUZZ_JOBS
#
# Exits non-zero when a target finds a crash, a leak or undefined behaviour; the input that
# did it is kept in the build folder and named in the output.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-6}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
targets=()
for source in tests/fuzz/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  targets+=("$(basename "${source%.cpp}")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz_*.cpp in tests/fuzz" >&2
  exit 1
fi

# The libraries under test get the coverage instrumentation too, not only the targets.
# Clang 14 cannot emit the function-type check with coverage in coroutines ("Cannot represent
# a difference across sections"), so that one check is left out.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/${target#fuzz_}
  found=$(mktemp -d)  # new inputs land here, not among the seeds
  seeds=()
  [ -d "$corpus" ] && seeds=("$PWD/$corpus")
  echo "fuzz: $target for ${seconds} s"
  if ! (cd "$build" && UBSAN_OPTIONS=print_stacktrace=1 "./tests/fuzz/$target" -max_total_time="$seconds" \
          -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$found" "${seeds[@]}" 2>&1 | tail -n 25); then
    status=1
  fi
  rm -rf "$found"
done
exit $status
