#!/usr/bin/env bash
# Statements over scattered rows (every 7th) against the same over every row, this engine and SQLite
# doing the same work, alternating: for each row count and workload, our run, then SQLite's, each on
# a freshly filled table (see scattered_rows.cpp for the workloads). Prints one line per pair:
# rows, workload, our wall and CPU seconds, SQLite's, the ratio of the wall times, rows changed
# (ours / SQLite's).
# Usage: [SIZES="100000 400000 1000000"] [WORKLOADS="u7 ua d7 da t7 ta"] [CORES=6] bench/scattered-rows.sh
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$NOX_ROOT/build/release}
source "$NOX_ROOT/scripts/common.sh"
NOX_PACKAGES+=(libsqlite3-dev bc)
nox_install_packages
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS=-g \
  -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_scattered_bench
lite=${TMPDIR:-/tmp}/scattered-rows-sqlite-$(id -u)
if [ ! -x "$lite" ] || [ "$NOX_ROOT/bench/scattered_rows_sqlite.cpp" -nt "$lite" ]; then
  g++ -O2 -o "$lite" "$NOX_ROOT/bench/scattered_rows_sqlite.cpp" -lsqlite3
fi
PIN=()
[ -n "${CORES:-}" ] && PIN=(taskset -c "$CORES")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf "%9s %-4s %9s %9s %9s %9s %7s  %s\n" rows work ours cpu sqlite cpu ratio changed
for n in ${SIZES:-100000 400000 1000000}; do
  for w in ${WORKLOADS:-u7 ua d7 da t7 ta}; do
    read -r _ ours ourCpu changed < <("${PIN[@]}" "$BUILD/bench/nox_scattered_bench" "$n" "$w")
    rm -f "$dir/lite.db"
    read -r _ theirs theirCpu liteChanged < <("${PIN[@]}" "$lite" "$dir/lite.db" "$n" "$w")
    printf "%9d %-4s %9.3f %9.3f %9.3f %9.3f %7.1f  %s / %s\n" "$n" "$w" "$ours" "$ourCpu" "$theirs" "$theirCpu" \
      "$(echo "$ours / $theirs" | bc -l)" "$changed" "$liteChanged"
  done
done
