#!/usr/bin/env bash
# The client/server round-trip benchmark. Builds the driver and the ZEPServer program (Release with
# symbols, build/remotebench), times PostgreSQL on the same rows and workloads with pgbench, then
# runs the driver, which loads t through a local session, starts ZEPServer on 127.0.0.1 and times
# both workloads locally and remotely, and prints every figure (PostgreSQL's passed in PG_POINT and
# PG_SCAN, or the reason there are none in PG_NOTE). It asserts nothing; never part of ./test.
#
# PostgreSQL: Debian's `postgresql` is installed when missing; initdb and postgres run as an
# unprivileged user (nobody, when this runs as root) in a temporary folder, listening on
# 127.0.0.1 only at a free port; the cluster is always stopped and the folder removed. Without
# PostgreSQL the script says why and goes on.
#
# Usage: [N=100000] bench/remote-roundtrip.sh
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$NOX_ROOT/build/remotebench
N=${N:-100000}
POINT_QUERIES=100000
SCAN_RUNS=5
source "$NOX_ROOT/scripts/common.sh"
nox_install_packages

# ---- PostgreSQL ---------------------------------------------------------------------------------
source "$NOX_ROOT/bench/pg_cluster.sh"
trap pg_cleanup EXIT
trap 'exit 130' INT TERM

# PG_POINT and PG_SCAN in seconds (all point queries, one scan); PG_NOTE when it cannot run.
run_postgresql() {
  if ! pg_start; then
    export PG_NOTE="not run: $PG_NOTE"
    return
  fi
  if [ ! -x "$PG_BIN/pgbench" ]; then
    export PG_NOTE="not run: pgbench is not installed"
    return
  fi
  local psql=("$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$PG_PORT" -U bench -d postgres -v ON_ERROR_STOP=1)
  if ! pg_as "${psql[@]}" -c "CREATE TABLE t (id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(40),
      amount DECIMAL(19,4), created TIMESTAMP);
    INSERT INTO t SELECT i, i % 1000, 'name' || (i % 1000), i * 0.25, TIMESTAMP '2019-01-01 00:00:00'
      FROM generate_series(1, $N) AS i;" -c "VACUUM ANALYZE t;" >"$PG_DIR/load.log" 2>&1; then
    export PG_NOTE="not run: loading t failed ($(head -1 "$PG_DIR/load.log"))"
    return
  fi
  # pgbench has no per-run counter: ids are drawn uniformly from 1..N, which like the driver's
  # stride of 7919 touches the table's rows in no order.
  printf '\\set id random(1, %d)\nSELECT amount FROM t WHERE id = :id;\n' "$N" >"$PG_DIR/point.sql"
  printf 'SELECT * FROM t;\n' >"$PG_DIR/scan.sql"
  chmod a+r "$PG_DIR"/*.sql
  local bench=("$PG_BIN/pgbench" -n -M prepared -c 1 -h 127.0.0.1 -p "$PG_PORT" -U bench postgres)
  # Seconds per transaction from pgbench's rate without the connection time (its latency
  # average is printed to the microsecond only). A failed run leaves its rate empty (the note
  # below says so) instead of ending the script.
  local point scan
  point=$(pg_as "${bench[@]}" -t "$POINT_QUERIES" -f "$PG_DIR/point.sql" 2>&1 |
    sed -n 's/^tps = \([0-9.]*\) (without initial connection time)$/\1/p') || true
  scan=$(pg_as "${bench[@]}" -t "$SCAN_RUNS" -f "$PG_DIR/scan.sql" 2>&1 |
    sed -n 's/^tps = \([0-9.]*\) (without initial connection time)$/\1/p') || true
  if [ -z "$point" ] || [ -z "$scan" ]; then
    export PG_NOTE="not run: pgbench gave no rate"
    return
  fi
  export PG_POINT
  export PG_SCAN
  PG_POINT=$(awk -v tps="$point" -v n="$POINT_QUERIES" 'BEGIN { printf "%.6f", n / tps }')
  PG_SCAN=$(awk -v tps="$scan" 'BEGIN { printf "%.6f", 1 / tps }')
  echo "PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}'): $POINT_QUERIES point queries ${PG_POINT} s, scan ${PG_SCAN} s (average of $SCAN_RUNS)"
}

run_postgresql
pg_cleanup

# ---- this engine --------------------------------------------------------------------------------
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_remote_bench ZEPServer
"$BUILD/bench/nox_remote_bench" "$BUILD/server/ZEPServer" "$N"
