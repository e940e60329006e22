#!/usr/bin/env bash
# The differential check: builds the engine's statement runner (Release, in build/sqldiff), starts
# a private PostgreSQL cluster (bench/pg_cluster.sh; without one it compares with sqlite3 alone and
# says so), generates COUNT queries over small tables with NULLs and duplicates (join chains with
# outer joins and conditions that hold on NULLs, ON conditions holding scalar, IN and EXISTS
# sub-queries correlated to the joined table, an earlier table or one above an outer join, grouping
# with sub-queries in select items, HAVING, CASE, ORDER BY and GROUP BY keys (by expression and by
# alias, beside aggregates and alone), IN lists with NULLs, set operations of two and three
# members, ORDER BY, sub-queries, derived tables, CASE, RIGHT JOINs after inner chains whose
# conditions read other tables of the chain, nested AND, OR and NOT over indexed columns between
# random UPDATE, DELETE and INSERT, LIKE prefixes and other conditions over a 3,000-row table with
# descending and mixed-direction indexes between changes chosen by a LIKE prefix), runs them through this engine (over scans, then again over
# indexes on every integer column), PostgreSQL and sqlite3 (the references in the form that means
# what this engine documents); CONTAINS searches with wildcards are judged against the same
# condition as a select item. It prints for each engine run how many agree, differ or are
# refused, with every class of difference and examples.
# Usage: [COUNT=3000] [SEED=86] [DIFFS=file, every difference written out] scripts/sqldiff.sh
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$NOX_ROOT/build/sqldiff
source "$NOX_ROOT/scripts/common.sh"
source "$NOX_ROOT/bench/pg_cluster.sh"
NOX_PACKAGES+=(sqlite3 python3)
nox_install_packages
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_sqldiff
WORK=$(mktemp -d /tmp/nox_sqldiff_XXXXXX)
trap 'pg_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
PSQL=""
if pg_start --locale=C -E UTF8; then
  PSQL="$PG_BIN/psql -h 127.0.0.1 -p $PG_PORT -U bench -d postgres"
else
  echo "PostgreSQL not used: $PG_NOTE"
fi
python3 "$NOX_ROOT/bench/sqldiff/sqldiff.py" "$BUILD/bench/nox_sqldiff" "${COUNT:-3000}" "${SEED:-86}" "$WORK" \
  "$PSQL" "${DIFFS:-}"
