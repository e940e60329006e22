#!/usr/bin/env bash
# Runs the table storage benchmark (1M rows inserted through the cache, flushed with syncs, read
# back) and, in the same run, the SQLite reference workload, so both insert times stand side by side.
# Usage: bench/storage_vs_sqlite.sh [SQLITE_REFERENCE_SCRIPT]
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
REFERENCE=${1:-$NOX_ROOT/../../shared/bench/sqlite-reference.sh}
BUILD=$NOX_ROOT/build/bench
cmake -S "$NOX_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOX_BENCH=ON -DNOX_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target nox_bench
"$BUILD/bench/nox_bench" --benchmark_filter='BM_Storage'
echo "== SQLite reference (the same rows, one transaction, synchronous=FULL)"
bash "$REFERENCE" | grep -E "insert"
