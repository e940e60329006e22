#!/usr/bin/env bash
# Floods the database server on 127.0.0.1:PORT with RATE connections a second from ADDRESSES
# loopback addresses (127.0.0.2 on) for 20 s, while a legitimate client on 127.0.0.1 logs in every
# 50 ms, and prints how many of its logins succeeded and how long they took (bench/login_flood.cpp
# does the work). KIND says what each connection does: connect (the default) sends nothing;
# silence sends a session handshake and then nothing; garbage sends the handshake and 200 random
# bytes; guess logs in as the client's user with a wrong password (she has logged in from
# 127.0.0.1 once before the flood starts); spread logs in with wrong passwords spread over
# NOX_FLOOD_NAMES (50) real users that the driver creates first, while users who never logged in
# each log in once from an address of their own every 2 s; lockout guesses the client's user while
# she logs in once a second from an address she never used until she is in; timing floods nothing
# and times 200 wrong passwords of real users against 200 made-up names; handshakes sends the
# handshake and closes once it is answered, and no client logs in.
#
# The users kinds take RATE as C connections for each of ADDRESSES = K plain users, each user from
# her own known address (127.0.5.k): wrong sends wrong passwords, again logs in again and again
# with the right one on a logged-in connection, giveup is wrong giving up after 2 s. Each attacking
# connection closes at its time-out (NOX_FLOOD_TIMEOUT, default the client's 10 s) while its check
# waits, and the Administrator logs in from 127.0.0.1 every 500 ms (NOX_FLOOD_ADMIN_INTERVAL ms).
# The server the script starts logs each password check (bench/login_flood_hashlog.cpp,
# preloaded), so the driver tells which abandoned checks it never hashed, hashed after their client
# gave up, or was hashing then.
#
# For a server it started, it also prints the server's CPU seconds and peak resident memory
# (VmHWM) before and after the run and its CPU seconds a minute over the run: "handshakes" with
# RATE x seconds = 100 gives the cost of 100 handshakes without a login. It asserts nothing and is
# never part of ./test. Only loopback is reached; the connects, the time and the sockets held open
# are bounded.
#
# By default it builds the optimised ZEPServer and the driver (Release, build/rel, JOBS=3), serves
# a throwaway configuration on 127.0.0.1:PORT for the run and removes it afterwards. With
# NOX_FLOOD_EXISTING=1 it floods the server already listening on PORT instead; the client then
# logs in as NOX_FLOOD_USER (Administrator) with NOX_FLOOD_PASSWORD (the built-in default).
# NOX_FLOOD_SECONDS changes the 20 s (at most 120). With CORES (a taskset list, such as 6,7) the
# server and the driver run pinned to those cores.
#
# Usage: scripts/login-flood.sh PORT RATE ADDRESSES [KIND]   (RATE 0 measures the client alone;
#        KIND connect|silence|garbage|guess|spread|lockout|timing|handshakes|wrong|again|giveup)
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 PORT RATE ADDRESSES [connect|silence|garbage|guess|spread|lockout|timing|handshakes|wrong|again|giveup]" >&2
  exit 2
fi
PORT=$1 RATE=$2 ADDRESSES=$3 KIND=${4:-connect}
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${NOX_FLOOD_BUILD:-$NOX_ROOT/build/rel}
source "$NOX_ROOT/scripts/common.sh"

nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Release -DNOX_BENCH=ON -DNOX_TESTS=OFF
nice cmake --build "$BUILD" -j "${JOBS:-3}" --target ZEPServer nox_login_flood nox_flood_hashlog >/dev/null

SERVER_PID=""
PIN=()
[ -n "${CORES:-}" ] && PIN=(taskset -c "$CORES")
DRIVE=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    # A server that does not stop within 30 s is killed, so that none outlives its folder.
    for _ in $(seq 300); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  [ -n "$DRIVE" ] && rm -rf "$DRIVE"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "${NOX_FLOOD_EXISTING:-0}" != 1 ]; then
  DRIVE=$(mktemp -d /tmp/noxloginfloodXXXXXX)
  mkdir -p "$DRIVE/Data"
  (umask 077; printf '[Server]\r\nConfiguration Folder=%s/Data\r\nServer Address=127.0.0.1\r\nServer Port=%s\r\nServer Run Jobs=0\r\nServer Authorized Addresses=*\r\n' \
    "$DRIVE" "$PORT" >"$DRIVE/ZEPServer.ini")
  # The server logs each password check's time (and the flood's own passwords' digests) for the driver.
  export NOX_FLOOD_HASH_LOG=$DRIVE/hashes
  LD_PRELOAD=$BUILD/bench/libnox_flood_hashlog.so "${PIN[@]}" "$BUILD/server/ZEPServer" --ini "$DRIVE/ZEPServer.ini" \
    2>"$DRIVE/server.err" &
  SERVER_PID=$!
  # Ready once it reports listening (a probe connect would count against 127.0.0.1).
  for _ in $(seq 300); do
    grep -q "listening on" "$DRIVE/server.err" 2>/dev/null && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$DRIVE/server.err" >&2; exit 1; }
    sleep 0.1
  done
  grep -q "listening on" "$DRIVE/server.err" || { echo "the server did not start" >&2; exit 1; }
fi

# The server's CPU seconds (user and system) so far.
server_cpu() { echo "$(awk '{print $14 + $15}' "/proc/$SERVER_PID/stat") / $(getconf CLK_TCK)" | bc -l; }

# The server's CPU seconds and its peak resident memory so far.
server_cost() {
  [ -n "$SERVER_PID" ] || return 0
  printf 'server %s: %.2f CPU s, VmHWM %s\n' "$1" "$(server_cpu)" "$(awk '/^VmHWM/ {print $2, $3}' "/proc/$SERVER_PID/status")"
}

server_cost before
[ -n "$SERVER_PID" ] && CPU_BEFORE=$(server_cpu) && STARTED=$(date +%s.%N)
NOX_FLOOD_SERVER_PID=$SERVER_PID "${PIN[@]}" "$BUILD/bench/nox_login_flood" "$PORT" "$RATE" "$ADDRESSES" \
  "${NOX_FLOOD_SECONDS:-20}" "$KIND"
server_cost after
if [ -n "$SERVER_PID" ]; then
  printf 'server over the run: %.1f CPU s in %.1f s, %.1f CPU s a minute\n' "$(echo "$(server_cpu) - $CPU_BEFORE" | bc -l)" \
    "$(echo "$(date +%s.%N) - $STARTED" | bc -l)" \
    "$(echo "($(server_cpu) - $CPU_BEFORE) * 60 / ($(date +%s.%N) - $STARTED)" | bc -l)"
fi
