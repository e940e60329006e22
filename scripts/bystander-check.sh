#!/usr/bin/env bash
# Runs ./test beside a real installation and checks that the suite leaves it alone:
#   scripts/bystander-check.sh [ARG...]   (the arguments go to ./test, that is to ctest: -R NAME ...)
# A "bystander" database server runs from a throwaway drive on the default address and port
# (0.0.0.0:12010), serving a configuration with two databases that the tool's own local session
# made. Every folder and file of that drive (mode, name, SHA-256) is listed once the server is
# ready and again after the suite; the check passes when the suite passed and the two listings are
# byte-identical. The server is then stopped and its drive removed.
# Exit: 0 passed; 1 the suite failed or the drive changed; 2 the bystander could not be set up.
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$NOX_ROOT/scripts/common.sh"
nox_install_packages
BUILD=${NOX_TEST_BUILD:-$NOX_ROOT/build/test}
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNOX_SANITIZE=ON -DNOX_TESTS=ON
cmake --build "$BUILD" --target ZEPServer zep_bystander_drive

drive=$(mktemp -d /tmp/zepbystanderXXXXXX)
server_pid=""
# Stops the bystander (SIGTERM, then SIGKILL after 30 s) and removes its drive.
stop_bystander() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    for _ in $(seq 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
  server_pid=""
  rm -rf "$drive"
}
trap stop_bystander EXIT
fail_setup() { echo "bystander-check: $*" >&2; exit 2; }

# The listing of every entry of the drive: type, mode and path of each, and each file's SHA-256.
listing() {
  (cd "$drive" && find . -printf '%y %m %p\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

# The drive: the settings file the Servers page writes, the configuration with two databases, and
# the built server copied in as the tool installs it (a rebuild during the suite leaves it alone).
"$BUILD/tests/tool/zep_bystander_drive" "$drive" || fail_setup "the bystander's drive could not be made"
servers="$drive/ZEP-HRW/Servers"
cp "$BUILD/server/ZEPServer" "$servers/ZEPServer.Exe"
ASAN_OPTIONS=detect_leaks=0 "$servers/ZEPServer.Exe" --ini "$servers/ZEPServer.ini" 2>"$drive.log" &
server_pid=$!
for _ in $(seq 600); do
  grep -qF "listening on *:12010" "$drive.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
said=$(cat "$drive.log"); rm -f "$drive.log"
[[ "$said" == *"listening on *:12010"* ]] || fail_setup "the bystander did not start on 0.0.0.0:12010: $said"
echo "bystander-check: $said"

# An idle bystander must keep its drive as it is, or the comparison would prove nothing.
before=$(listing)
sleep 3
[ "$(listing)" = "$before" ] || fail_setup "the idle bystander changes its own drive; nothing can be compared"
echo "bystander-check: the drive holds $(find "$drive" -type f | wc -l) files; running ./test $*"

suite=0
"$NOX_ROOT/test" "$@" || suite=$?
after=$(listing)
if ! kill -0 "$server_pid" 2>/dev/null; then
  echo "bystander-check: the bystander ended during the suite" >&2
  [ "$suite" -ne 0 ] || suite=1
fi

status=0
if [ "$suite" -ne 0 ]; then
  echo "bystander-check: FAILED: ./test exited with $suite" >&2
  status=1
fi
if [ "$after" != "$before" ]; then
  echo "bystander-check: FAILED: the bystander's drive changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
else
  echo "bystander-check: the bystander's drive is byte-identical ($(echo "$before" | sha256sum | cut -c1-16))"
fi
[ "$status" -eq 0 ] && echo "bystander-check: passed"
exit "$status"
