# A private PostgreSQL cluster for the scripts that compare with PostgreSQL (sourced, not run).
#
# pg_start installs Debian's `postgresql` when missing (as root), then runs initdb and postgres as
# an unprivileged user (nobody, when this runs as root) in a temporary folder, listening on
# 127.0.0.1 only at a free port, with a password made for the run (PGPASSFILE is exported for the
# clients). On success it sets PG_BIN, PG_PORT and PG_DIR; otherwise it returns 1 with the reason
# in PG_NOTE. pg_cleanup stops the cluster and removes its folder; the caller traps it on EXIT.

PG_DIR=""
PG_BIN=""
PG_PORT=""
PG_USER=""
PG_NOTE=""

pg_cleanup() {
  if [ -n "$PG_DIR" ] && [ -d "$PG_DIR" ]; then
    if [ -f "$PG_DIR/data/postmaster.pid" ]; then
      # A postmaster that does not stop in time is killed, so that none outlives its folder.
      pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -t 30 -w stop >/dev/null 2>&1 ||
        kill -KILL "$(head -1 "$PG_DIR/data/postmaster.pid")" 2>/dev/null || true
    fi
    rm -rf "$PG_DIR"
  fi
  PG_DIR=""
}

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

# pg_start [INITDB_ARGS...]: starts the cluster (user bench, database postgres); see above.
pg_start() {
  if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
      (apt-get install -y --no-install-recommends postgresql >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends postgresql >/dev/null 2>&1; }) || true
    fi
  fi
  PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ]; then
    PG_NOTE="the postgresql package is not installed and could not be installed"
    return 1
  fi
  [ "$(id -u)" = 0 ] && PG_USER=nobody
  PG_DIR=$(mktemp -d /tmp/noxpgXXXXXX)
  [ -n "$PG_USER" ] && chown "$PG_USER" "$PG_DIR"
  if ! PG_PORT=$(free_port); then
    PG_NOTE="no free port found"
    return 1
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
      --pwfile="$PG_DIR/password" --no-sync "$@" >"$PG_DIR/initdb.log" 2>&1; then
    PG_NOTE="initdb failed ($(tail -1 "$PG_DIR/initdb.log"))"
    return 1
  fi
  # 127.0.0.1 only; the Unix socket in the temporary folder.
  if ! pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w \
      -o "-h 127.0.0.1 -p $PG_PORT -k $PG_DIR" start >/dev/null 2>&1; then
    PG_NOTE="postgres did not start ($(tail -1 "$PG_DIR/server.log" 2>/dev/null))"
    return 1
  fi
}
