#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers) and runs
# each for a bounded time.  Usage: fuzz/run.sh [SECONDS_PER_TARGET] [TARGET_NAME ...]
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$NOX_ROOT/scripts/common.sh"
nox_install_packages
SECONDS_EACH=${1:-60}
shift || true
BUILD=$NOX_ROOT/build/fuzz
CC=clang CXX=clang++ nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DNOX_FUZZ=ON -DNOX_TESTS=OFF
cmake --build "$BUILD"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$NOX_ROOT"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  corpus=$BUILD/corpus/$t
  mkdir -p "$corpus"
  echo "== $t: ${SECONDS_EACH}s"
  "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
