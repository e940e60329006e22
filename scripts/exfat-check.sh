#!/usr/bin/env bash
# Runs the engine end to end on a real exFAT file system, mounted through FUSE (Debian's exfat-fuse,
# the driver desktops mount USB drives with: no renameat2 flags, no hard links) from an image file
# on a loop device: a configuration, two databases and a store all on it; tables and indexes
# created, altered, renamed and dropped; BACKUP twice under one name, SAVE UPDATES twice under one
# name, EXPORT twice, COPY FILE, RENAME FILE, RESTORE and LOAD UPDATES.
#
# The workload runs twice, each statement in a process of its own (tests/exec/sqlpipe, the SQL
# pipe). The first run is the reference: after each statement a fresh process records the state
# (the configuration's databases and stores, every table's rows and VERIFY, the headers of the
# store's backup and update files, the update files' records, the store's files). The second run starts again from an empty folder and ends the process
# of each statement with kill -9 after a random file operation of it (the file operations the
# reference counted); a fresh process must then find the state of the reference before or after
# that statement, VERIFY clean; a statement found not done runs again and must then give the state
# after it. Unmounts, detaches the loop device and removes the image whatever happens.
#
# Usage: scripts/exfat-check.sh [--plain] [SQL-PIPE]
#   SQL-PIPE   the built tests/exec/zep_sql_pipe (default: built in build/test, as ./test builds it)
#   --plain    the same workload on a plain temporary folder, no mount: checks the check itself
# Needs root, /dev/fuse and a free loop device; installs exfat-fuse and exfatprogs when missing.
# Where the machine does not allow it, prints "skipped: <reason>" and exits 77 (./test counts the
# test as skipped). NOX_EXFAT_SEED=N replays an earlier run's kill points; the run stops itself
# after NOX_EXFAT_SECONDS (default 360).
set -uo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)

PLAIN=0
if [ "${1:-}" = "--plain" ]; then PLAIN=1; shift; fi
PIPE=${1:-}
SEED=${NOX_EXFAT_SEED:-$(( $(date +%s) % 100000 ))}
LIMIT=${NOX_EXFAT_SECONDS:-360}
WORK="" MNT="" LOOP=""

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

# --- The machine ------------------------------------------------------------------------------------

# Whether $MNT is a mount point (read from the mount table: a FUSE mount whose driver died cannot
# be looked at).
mounted() { [ -n "$MNT" ] && awk -v m="$MNT" '$2 == m { found = 1 } END { exit !found }' /proc/self/mounts; }

# Unmounts the file system, detaches the loop device and removes the image, whatever state the run
# left them in; a mount that stays is reported and fails the run.
cleanup() {
  local rc=$? _
  set +e
  trap - EXIT INT TERM HUP
  if mounted; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      umount "$MNT" 2>/dev/null && break
      sleep 0.5
    done
    mounted && umount -l "$MNT"
  fi
  if [ -n "$LOOP" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      losetup -d "$LOOP" 2>/dev/null
      [ -z "$(losetup -j "$WORK/exfat.img" 2>/dev/null)" ] && break
      sleep 0.5
    done
  fi
  if mounted; then
    echo "FAILED: $MNT is still mounted"
    rc=1
  elif [ -n "$WORK" ]; then
    rm -rf --one-file-system "$WORK"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

have_exfat_tools() { command -v mount.exfat-fuse && command -v mkfs.exfat; } >/dev/null

# Mounts a fresh exFAT image through FUSE on $MNT, or skips saying why the machine does not allow it.
mount_exfat() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to attach a loop device and mount"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  [ -e /dev/loop-control ] || skip "no loop devices (/dev/loop-control)"
  have_exfat_tools ||
    timeout 180 bash -c 'source "$1/scripts/common.sh" && nox_install_packages exfat-fuse exfatprogs' _ "$NOX_ROOT" \
      >/dev/null 2>&1
  have_exfat_tools || skip "cannot install exfat-fuse and exfatprogs"
  truncate -s 256M "$WORK/exfat.img" || skip "cannot make a 256 MB image in $WORK"
  LOOP=$(losetup --find --show "$WORK/exfat.img" 2>&1) || { LOOP=""; skip "no free loop device"; }
  [ -b "$LOOP" ] || skip "the loop device $LOOP has no device node here"
  mkfs.exfat "$LOOP" >/dev/null 2>&1 || skip "mkfs.exfat cannot format $LOOP"
  mkdir "$MNT"
  timeout 30 mount.exfat-fuse "$LOOP" "$MNT" >/dev/null 2>&1 || skip "FUSE cannot mount $LOOP here"
  [ "$(findmnt -n -o FSTYPE --target "$MNT")" = fuseblk ] || fail "$MNT is not a FUSE mount"
}

# --- The SQL pipe -----------------------------------------------------------------------------------

find_pipe() {
  if [ -z "$PIPE" ]; then
    # shellcheck source=common.sh
    source "$NOX_ROOT/scripts/common.sh"
    local build=$NOX_ROOT/build/test
    nox_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNOX_SANITIZE=ON \
      -DNOX_TESTS=ON || fail "cannot configure $build"
    cmake --build "$build" --target zep_sql_pipe >/dev/null || fail "cannot build zep_sql_pipe"
    PIPE=$build/tests/exec/zep_sql_pipe
  fi
  [ -x "$PIPE" ] || fail "no SQL pipe at $PIPE"
}

# pipe OUT < LINES: runs the lines in a fresh process on the run's configuration, its output in OUT;
# returns the process's exit code (137 when a kill ended it). Bounded by the run's time limit.
pipe() {
  local left=$(( LIMIT - SECONDS ))
  [ "$left" -gt 0 ] || fail "out of time after ${LIMIT}s (NOX_EXFAT_SECONDS)"
  [ "$left" -gt 120 ] && left=120
  timeout -s KILL "$left" "$NOX_ROOT/tests/in_private_root.sh" "$PIPE" "$RUN/config" >"$1" 2>"$1.err"
}

# The state of the run as a fresh process reads it, into OUT; the operation counts left out.
snapshot() {
  pipe "$1.raw" <<EOF
SELECT Name, Path FROM Databases WHERE Name <> 'Configuration' ORDER BY Name
SELECT Name, Path FROM Stores ORDER BY Name
SELECT Name, DatabaseName, Size, IncludesCatalog, NumTables, Tables FROM Backups ORDER BY Name
SELECT Name, DatabaseName, Size, NumTables, Tables FROM Updates ORDER BY Name
@database d
VERIFY TABLE t
VERIFY TABLE t2
VERIFY TABLE k
VERIFY TABLE pub
SELECT COUNT(*), SUM(id), SUM(grp), MAX(name), SUM(LENGTH(note)) FROM t
SELECT COUNT(*), SUM(id), SUM(grp), MAX(name), SUM(LENGTH(note)) FROM t2
SELECT * FROM t WHERE id = 7
SELECT * FROM t2 WHERE id = 7
SELECT a, b FROM k ORDER BY a
SELECT a, b FROM pub ORDER BY a
CREATE TEMPORARY TABLE su FROM UPDATES u IN STORE s
SELECT TableName, UpdateType FROM su ORDER BY TableName, UpdateType
CREATE TEMPORARY TABLE sv FROM UPDATES v IN STORE s
SELECT TableName, UpdateType FROM sv ORDER BY TableName, UpdateType
@database p
VERIFY TABLE pub
SELECT a, b FROM pub ORDER BY a
EOF
  local rc=$?
  [ "$rc" -eq 0 ] || { tail -n 20 "$1.raw" "$1.raw.err"; fail "the state could not be read (exit code $rc)"; }
  grep -v '^# operations' "$1.raw" >"$1"
  local file
  printf 'store:' >>"$1"
  for file in "$RUN/store"/*.NOXBkp "$RUN/store"/*.NOXUpd "$RUN/store"/*.csv; do
    [ -e "$file" ] && printf ' %s' "${file##*/}" >>"$1"
  done
  echo >>"$1"
  grep -q '^> result TRUE' "$1" && { cat "$1"; fail "VERIFY found errors"; }
  return 0
}

# --- The workload -----------------------------------------------------------------------------------

# Each step: the database it runs on, whether a kill tests it, the error a rerun may give when the
# killed statement took effect where the state does not show it (an index made or dropped), and its
# statements, one a line (a step that a kill tests has one).
STEP_DB=() STEP_KILL=() STEP_RERUN=() STEP_SQL=()
step() { STEP_DB+=("$1"); STEP_KILL+=("$2"); STEP_RERUN+=("$3"); STEP_SQL+=("$4"); }

# INSERT of the rows FIRST..LAST into TABLE (a name, a group and a note of 100 to 199 characters each).
rows_of_t() {
  local i values="" note name
  printf -v note '%0100d' 0
  for (( i = $1; i <= $2; ++i )); do
    printf -v name 'name%04d' "$i"
    values+="${values:+, }($i, $(( i % 7 )), '$name', '$note${note:0:$(( i % 100 ))}')"
  done
  echo "INSERT INTO $3 (id, grp, name, note) VALUES $values"
}

build_workload() {
  local first second third
  first=$(rows_of_t 1 150 t)
  second=$(rows_of_t 151 300 t)
  third=$(rows_of_t 301 320 t2)
  step Configuration no "" "SELECT COUNT(*) FROM Databases"
  step Configuration kill "" "CREATE DATABASE d PATH '$RUN/d'"
  step Configuration no "" "CREATE DATABASE p PATH '$RUN/p'"
  step Configuration kill "" "CREATE STORE s AS LOCAL PATH '$RUN/store'"
  step Configuration no "" "SET BACKUPS STORE TO s"$'\n'"SET UPDATES STORE TO s"
  step d kill "" "CREATE TABLE t (id INTEGER PRIMARY KEY, grp INTEGER, name VARCHAR(40), note CLOB)"
  step d no "" "$first"$'\n'"$second"
  step d kill "error 400:" "CREATE INDEX tg ON t (grp, name)"
  step d kill "" "ALTER TABLE t ADD COLUMN extra INTEGER"
  step d no "" "CREATE TABLE k (a INTEGER PRIMARY KEY, b VARCHAR(20))
INSERT INTO k VALUES (1, 'one'), (2, 'two'), (3, 'three')
CREATE INDEX kb ON k (b)"
  step d kill "" "RENAME TABLE t TO t2"
  step d kill "error 401:" "DROP INDEX kb FROM k"
  step d kill "" "DROP TABLE k"
  step d no "" "CREATE TABLE pub (a INTEGER PRIMARY KEY, b INTEGER)
PUBLISH DATABASE d TABLES pub
INSERT INTO pub VALUES (1, 10), (2, 20), (3, 30)"
  step d kill "" "BACKUP DATABASE d AS b TO STORE s"
  step d no "" "$third"
  step d kill "" "BACKUP DATABASE d AS b TO STORE s"
  step d kill "" "SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES pub"
  # A save killed between its file's rename and its logs' emptying leaves the changes in both; a
  # new publication starts the logs empty in either case.
  step d no "" "UNPUBLISH DATABASE d
PUBLISH DATABASE d TABLES pub
UPDATE pub SET b = b + 1 WHERE a = 2
INSERT INTO pub VALUES (4, 40)"
  step d kill "" "SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES pub"
  step d no "" "UNPUBLISH DATABASE d"
  step d kill "" "EXPORT TABLE t2 TO \"t.csv\" IN STORE s ENCODING ANSI INCLUDE HEADERS"
  step d kill "" "EXPORT TABLE t2 TO \"t.csv\" IN STORE s ENCODING ANSI INCLUDE HEADERS"
  step d kill "" "COPY FILE \"u.NOXUpd\" IN STORE s TO \"v.NOXUpd\""
  step d kill "" "COPY FILE \"b.NOXBkp\" IN STORE s TO \"c.NOXBkp\""
  step d kill "" "RENAME FILE \"c.NOXBkp\" IN STORE s TO \"e.NOXBkp\""
  step d no "" "DELETE FROM t2 WHERE id > 250"
  step Configuration kill "" "RESTORE DATABASE d FROM b IN STORE s TABLES t2"
  step p no "" "CREATE TABLE pub (a INTEGER PRIMARY KEY, b INTEGER)
INSERT INTO pub VALUES (1, 10), (2, 20), (3, 30)"
  step p kill "" "LOAD UPDATES FOR DATABASE p FROM u IN STORE s"
}

# --- The runs ---------------------------------------------------------------------------------------

# run_step I OUT [KILL-AT]: runs step I in a fresh process (killed after its KILL-AT-th file
# operation when given); returns the process's exit code.
run_step() {
  { echo "@database ${STEP_DB[$1]}"; [ -n "${3:-}" ] && echo "@kill $3"; echo "${STEP_SQL[$1]}"; } | pipe "$2"
}

# The outcome lines of a step's output (its "> " line and rows).
outcome() { grep -E '^(> |\| )' "$1"; }

# The first run: each step must succeed; the state after it is the reference.
reference_run() {
  local i rc
  for i in "${!STEP_SQL[@]}"; do
    run_step "$i" "$WORK/ref.$i"
    rc=$?
    if [ "$rc" -ne 0 ] || grep -q '^> error' "$WORK/ref.$i"; then
      cat "$WORK/ref.$i" "$WORK/ref.$i.err" | tail -n 20
      [ "$rc" -eq 2 ] && fail "the configuration could not be opened at step $((i + 1)) of the run without kills"
      fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) failed in the run without kills (exit code $rc)"
    fi
    OPS[i]=$(sed -n 's/^# operations //p' "$WORK/ref.$i" | head -n 1)
    # The states around each killed statement: the one before it is the one after the step before.
    if [ "${STEP_KILL[$i]}" = kill ] || [ "${STEP_KILL[$((i + 1))]:-no}" = kill ]; then
      snapshot "$WORK/state.$((i + 1))"
    fi
  done
}

# Whether the state in file A is the state in file B.
same_state() { cmp -s "$1" "$2"; }

# The second run: each step killed in its middle, then judged and finished.
killed_run() {
  local i rc at before after now
  for i in "${!STEP_SQL[@]}"; do
    before=$WORK/state.$i after=$WORK/state.$((i + 1)) now=$WORK/now.$i
    if [ "${STEP_KILL[$i]}" != kill ] || [ "${OPS[$i]:-0}" -eq 0 ]; then
      run_step "$i" "$WORK/run.$i"
      cmp -s <(outcome "$WORK/run.$i") <(outcome "$WORK/ref.$i") ||
        fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) gave $(outcome "$WORK/run.$i" | head -n 1)"
      continue
    fi
    at=$(( RANDOM % OPS[i] + 1 ))
    run_step "$i" "$WORK/run.$i" "$at"
    rc=$?
    case $rc in
      137) KILLED=$((KILLED + 1)) ;;
      0) FINISHED=$((FINISHED + 1)) ;;   # fewer file operations this time: it finished
      *) tail -n 20 "$WORK/run.$i" "$WORK/run.$i.err"
         fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) ended with exit code $rc before its kill at operation $at" ;;
    esac
    snapshot "$now"
    if same_state "$now" "$after" && ! same_state "$before" "$after"; then
      DONE=$((DONE + 1))
      echo "  step $((i + 1)): killed at operation $at of ${OPS[$i]}: done"
      continue
    fi
    if ! same_state "$now" "$before"; then
      echo "--- the state after the kill, against the state before the statement:"
      diff "$before" "$now" | head -n 30
      echo "--- against the state after it:"
      diff "$after" "$now" | head -n 30
      fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) killed at file operation $at of ${OPS[$i]} left neither the state before nor after it"
    fi
    NOTDONE=$((NOTDONE + 1))
    echo "  step $((i + 1)): killed at operation $at of ${OPS[$i]}: not done (or not visible), run again"
    run_step "$i" "$WORK/again.$i"
    if ! cmp -s <(outcome "$WORK/again.$i") <(outcome "$WORK/ref.$i") &&
       ! { [ -n "${STEP_RERUN[$i]}" ] && outcome "$WORK/again.$i" | grep -q "^> ${STEP_RERUN[$i]}"; }; then
      tail -n 20 "$WORK/again.$i" "$WORK/again.$i.err"
      fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) run again after its kill gave $(outcome "$WORK/again.$i" | head -n 1)"
    fi
    snapshot "$now"
    same_state "$now" "$after" || { diff "$after" "$now" | head -n 30
      fail "step $((i + 1)) (${STEP_SQL[$i]:0:80}) run again after its kill left another state than the run without kills"; }
  done
}

main() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/nox-exfat.XXXXXX") || skip "cannot make a temporary folder"
  RUN_ROOT=$WORK/mnt
  RUN=$RUN_ROOT/run
  build_workload
  find_pipe
  SECONDS=0
  if [ "$PLAIN" -eq 1 ]; then
    mkdir "$RUN_ROOT"
  else
    MNT=$RUN_ROOT
    mount_exfat
  fi
  echo "exfat-check: $( [ "$PLAIN" -eq 1 ] && echo "plain folder $RUN_ROOT" || echo "exFAT through FUSE on $LOOP at $MNT"), seed $SEED"
  RANDOM=$SEED
  OPS=() KILLED=0 FINISHED=0 DONE=0 NOTDONE=0
  mkdir -p "$RUN/config"
  reference_run
  echo "the run without kills: ${#STEP_SQL[@]} steps succeeded, VERIFY clean after each (${SECONDS}s)"
  rm -rf "$RUN"
  mkdir -p "$RUN/config"
  killed_run
  echo "the run with kills: $KILLED statements killed in their middle ($DONE found done, $NOTDONE not done and run again), $FINISHED finished before their kill; every state the one before or after the statement, VERIFY clean (${SECONDS}s)"
  echo "passed"
}

main
