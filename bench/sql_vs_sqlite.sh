#!/usr/bin/env bash
# Runs the SQL benchmark: five workloads through this engine's SQL on a local database (COMMIT
# flushed to disk with syncs) and, in the same run, the SQLite reference script with the same N,
# then prints both times per workload, the ratio ours/SQLite, our results and our plans.
# Usage: [N=100000] bench/sql_vs_sqlite.sh [REFERENCE_SCRIPT]
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
REFERENCE=${1:-$NOX_ROOT/../../shared/bench/sqlite-reference.sh}
BUILD=$NOX_ROOT/build/sqlbench
N=${N:-1000000}
if ! command -v sqlite3 >/dev/null || ! command -v bc >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends sqlite3 bc
fi
export CCACHE_BASEDIR=$NOX_ROOT CCACHE_NOHASHDIR=1
# Release with symbols, so that perf can name what the profile shows.
cmake -S "$NOX_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON \
  -DNOX_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_sql_bench
"$BUILD/bench/nox_sql_bench" "$N" "$REFERENCE"
