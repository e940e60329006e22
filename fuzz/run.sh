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
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$BUILD"
  for f in "$NOX_ROOT"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
else
  # Named targets build alone, so that one target runs without building all the others.
  cmake --build "$BUILD" --target "${targets[@]}"
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  corpus=$BUILD/corpus/$t
  artifacts=$BUILD/artifacts/$t
  log=$BUILD/logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # The protocol targets read bodies of a few kilobytes: a reader that sizes anything by a count it
  # received would pass 512 MB long before a valid body could ask for it, and no single allocation
  # of theirs may reach 64 MB (libFuzzer's malloc limit otherwise follows the RSS limit).
  case $t in
    protocol_*) rss=512; mallocs=64 ;;
    *) rss=2048; mallocs=2048 ;;
  esac
  echo "== $t: ${SECONDS_EACH}s, ${rss} MB (log $log, findings in $artifacts)"
  # A finding stops only its own target; the others still run.
  if ! "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb="$rss" -malloc_limit_mb="$mallocs" -timeout=10 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    failed+=("$t")
    grep -E "ERROR|runtime error|SUMMARY|check failed|Test unit written" "$log" | head -n 8
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)" "$log"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "Findings in: ${failed[*]}"
  exit 1
fi
