#!/usr/bin/env bash
# Runs the SQL benchmark: five workloads through this engine's SQL on a local database (COMMIT
# flushed to disk with syncs) and, in the same run, the SQLite reference script with the same N,
# then prints both times per workload, the ratio ours/SQLite, our results and our plans.
# Usage: [N=100000] bench/sql_vs_sqlite.sh [REFERENCE_SCRIPT]
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# The reference lies in shared/ beside the repository, or beside the folder of a work tree.
REFERENCE=${1:-}
for candidate in "$NOX_ROOT/../shared" "$NOX_ROOT/../../shared"; do
  [ -z "$REFERENCE" ] && [ -f "$candidate/bench/sqlite-reference.sh" ] && REFERENCE=$candidate/bench/sqlite-reference.sh
done
[ -f "$REFERENCE" ] || { echo "sqlite-reference.sh not found: pass its path" >&2; exit 2; }
BUILD=$NOX_ROOT/build/sqlbench
N=${N:-1000000}
source "$NOX_ROOT/scripts/common.sh"
# The build's packages, the reference's sqlite3 and bc (its timer arithmetic), and time (its peak
# resident memory).
NOX_PACKAGES+=(sqlite3 bc time)
nox_install_packages
# Release with symbols, so that perf can name what the profile shows.
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_sql_bench
"$BUILD/bench/nox_sql_bench" "$N" "$REFERENCE"
