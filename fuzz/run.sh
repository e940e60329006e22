#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers) and runs
# each for a bounded time.  Usage: fuzz/run.sh [SECONDS_PER_TARGET] [TARGET_NAME ...]
# A target that does not build is reported and left out; the others still build and run, and the
# script then fails.
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$NOX_ROOT/scripts/common.sh"
# clang, and its runtime libraries for libFuzzer and the sanitizers.
NOX_PACKAGES+=(clang libclang-rt-dev)
nox_install_packages
SECONDS_EACH=${1:-60}
shift || true
BUILD=$NOX_ROOT/build/fuzz
CC=clang CXX=clang++ nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DNOX_FUZZ=ON -DNOX_TESTS=OFF
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$NOX_ROOT"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
# Each target builds on its own, so that one that fails to build stops none of the others (the
# libraries they share build with the first).
unbuilt=()
built=()
for t in "${targets[@]}"; do
  if cmake --build "$BUILD" --target "$t" >"$BUILD/build-$t.log" 2>&1; then
    built+=("$t")
  else
    unbuilt+=("$t")
    echo "== $t does not build (log $BUILD/build-$t.log):"
    grep -E "error" "$BUILD/build-$t.log" | head -n 8 || true
  fi
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${built[@]}"; do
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
[ ${#unbuilt[@]} -eq 0 ] || echo "Not built: ${unbuilt[*]}"
[ ${#failed[@]} -eq 0 ] || echo "Findings in: ${failed[*]}"
[ ${#unbuilt[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ]
