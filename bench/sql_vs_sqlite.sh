#!/usr/bin/env bash
# Runs the SQL benchmark: the workloads through this engine's SQL on a local database (COMMIT
# flushed to disk with syncs) and, in the same run, SQLite doing the same work (bench/
# sqlite-same-work.sh, or the first argument) and the SQLite reference script (shared/bench/
# sqlite-reference.sh beside the repository, or the second argument) with the same N, then prints
# per workload our time, the same-work time, their ratio and the script's time, our results and plans.
# EXTRA names user workloads by letter for both sides (bench/sqlite_same_work.cpp's usage line).
# Usage: [N=100000] [EXTRA=UOIGLDJAWX] [CORES=2,3] bench/sql_vs_sqlite.sh [SAME_WORK_SCRIPT [REFERENCE_SCRIPT]]
# With CORES both sides run pinned to those cores (taskset).
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
SAME_WORK=${1:-$NOX_ROOT/bench/sqlite-same-work.sh}
# The reference lies in shared/ beside the repository, or beside the folder of a work tree.
REFERENCE=${2:-}
for candidate in "$NOX_ROOT/../shared" "$NOX_ROOT/../../shared"; do
  [ -z "$REFERENCE" ] && [ -f "$candidate/bench/sqlite-reference.sh" ] && REFERENCE=$candidate/bench/sqlite-reference.sh
done
[ -f "$REFERENCE" ] || { echo "sqlite-reference.sh not found: pass its path" >&2; exit 2; }
BUILD=$NOX_ROOT/build/sqlbench
N=${N:-1000000}
source "$NOX_ROOT/scripts/common.sh"
# The build's packages, the reference's sqlite3 and bc (its timer arithmetic), time (its peak
# resident memory) and the same-work driver's library.
NOX_PACKAGES+=(sqlite3 bc time libsqlite3-dev)
nox_install_packages
# Release with symbols, so that perf can name what the profile shows.
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_sql_bench
PIN=()
[ -n "${CORES:-}" ] && PIN=(taskset -c "$CORES")
"${PIN[@]}" "$BUILD/bench/nox_sql_bench" "$N" "$SAME_WORK" "$REFERENCE"
