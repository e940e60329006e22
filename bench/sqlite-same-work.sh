#!/usr/bin/env bash
# SQLite doing the same work as the engine's SQL benchmark: the five workloads as prepared statements
# with bound parameters in one process (sqlite_same_work.cpp beside this script), full durability.
# Same output as sqlite-reference.sh ("label  seconds s"). A copy of the shared script of the same
# name that adds two user workloads: A (an autocommit UPDATE of half the rows) and W (four reader
# processes alone and beside an autocommit writer; rates, not seconds).
# Extra workloads: EXTRA=UOIGLDJAXW (see the .cpp's usage line); bench/sql_vs_sqlite.sh runs this
# script with the engine's driver's EXTRA.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
n=${N:-1000000}
bin=${TMPDIR:-/tmp}/sqlite-same-work-ext-$(id -u)
if [ ! -x "$bin" ] || [ "$here/sqlite_same_work.cpp" -nt "$bin" ]; then
  dpkg -s libsqlite3-dev >/dev/null 2>&1 || apt-get install -y -q libsqlite3-dev >/dev/null
  g++ -O2 -o "$bin" "$here/sqlite_same_work.cpp" -lsqlite3
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin" "$dir/ref.db" "$n" 12345 "${EXTRA:-}" | awk '{
  label = substr($0, 1, 34); sub(/ +$/, "", label)
  split(substr($0, 35), rest, " ")
  printf "%-34s %10.3f s\n", label, rest[1] }'
