#!/usr/bin/env bash
# The differential check: builds the engine's statement runner (Release, in build/sqldiff), then
# generates COUNT queries over small tables with NULLs and duplicates (joins, grouping with HAVING,
# set operations, sub-queries, derived tables, CASE), runs them through this engine and sqlite3,
# and prints how many agree and every class of difference with examples.
# Usage: [COUNT=3000] [SEED=86] scripts/sqldiff.sh
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$NOX_ROOT/build/sqldiff
source "$NOX_ROOT/scripts/common.sh"
NOX_PACKAGES+=(sqlite3 python3)
nox_install_packages
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_sqldiff
WORK=$(mktemp -d /tmp/nox_sqldiff_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 "$NOX_ROOT/bench/sqldiff/sqldiff.py" "$BUILD/bench/nox_sqldiff" "${COUNT:-3000}" "${SEED:-86}" "$WORK"
