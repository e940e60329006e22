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
PG_DIR=""
PG_BIN=""
PG_PORT=""
PG_USER=""
pg_cleanup() {
  if [ -n "$PG_DIR" ] && [ -d "$PG_DIR" ]; then
    if [ -f "$PG_DIR/data/postmaster.pid" ]; then
      # A postmaster that does not stop in time is killed, so that none outlives its folder.
      pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -t 30 -w stop >/dev/null 2>&1 ||
        kill -KILL "$(head -1 "$PG_DIR/data/postmaster.pid")" 2>/dev/null || true
    fi
    rm -rf "$PG_DIR"
  fi
}
trap pg_cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command as the unprivileged user (as this user when not root).
pg_as() {
  if [ -n "$PG_USER" ]; then runuser -u "$PG_USER" -- "$@"; else "$@"; fi
}

# A TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

# PG_POINT and PG_SCAN in seconds (all point queries, one scan); PG_NOTE when it cannot run.
run_postgresql() {
  if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
      (apt-get install -y --no-install-recommends postgresql >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends postgresql >/dev/null 2>&1; }) || true
    fi
  fi
  PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ] || [ ! -x "$PG_BIN/pgbench" ]; then
    export PG_NOTE="not run: the postgresql package is not installed and could not be installed"
    return
  fi
  [ "$(id -u)" = 0 ] && PG_USER=nobody
  PG_DIR=$(mktemp -d /tmp/noxpgbenchXXXXXX)
  [ -n "$PG_USER" ] && chown "$PG_USER" "$PG_DIR"
  if ! PG_PORT=$(free_port); then
    export PG_NOTE="not run: no free port found"
    return
  fi
  # A connection over TCP needs the cluster's password, made here and kept in files only the
  # cluster's user reads; the Unix socket lies in the cluster's private folder.
  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
  (umask 077; printf '%s\n' "$password" >"$PG_DIR/password"
    printf '127.0.0.1:%s:*:bench:%s\n' "$PG_PORT" "$password" >"$PG_DIR/pgpass")
  [ -n "$PG_USER" ] && chown "$PG_USER" "$PG_DIR/password" "$PG_DIR/pgpass"
  export PGPASSFILE="$PG_DIR/pgpass"
  if ! pg_as "$PG_BIN/initdb" -D "$PG_DIR/data" -U bench --auth-host=scram-sha-256 --auth-local=trust \
      --pwfile="$PG_DIR/password" --no-sync >"$PG_DIR/initdb.log" 2>&1; then
    export PG_NOTE="not run: initdb failed ($(tail -1 "$PG_DIR/initdb.log"))"
    return
  fi
  # 127.0.0.1 only; the Unix socket in the temporary folder.
  if ! pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w \
      -o "-h 127.0.0.1 -p $PG_PORT -k $PG_DIR" start >/dev/null 2>&1; then
    export PG_NOTE="not run: postgres did not start ($(tail -1 "$PG_DIR/server.log" 2>/dev/null))"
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
PG_DIR=""

# ---- this engine --------------------------------------------------------------------------------
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DNOX_BENCH=ON -DNOX_TESTS=OFF
cmake --build "$BUILD" -j "${JOBS:-3}" --target nox_remote_bench ZEPServer
"$BUILD/bench/nox_remote_bench" "$BUILD/server/ZEPServer" "$N"
