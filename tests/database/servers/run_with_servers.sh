#!/usr/bin/env bash
# Starts private PostgreSQL and MariaDB servers on free loopback ports in a temporary folder, points
# unixODBC at a private odbcinst.ini, runs the given test program with the servers' addresses in the
# environment, and stops the servers again whatever the outcome.
#   run_with_servers.sh <program> [arguments...]
set -euo pipefail

prog=("$@")
[ ${#prog[@]} -gt 0 ] || { echo "usage: $0 <program> [args...]" >&2; exit 2; }

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
odbcdir=/usr/lib/x86_64-linux-gnu/odbc
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || { echo "mariadbd not found" >&2; exit 1; }
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)

# How many times longer its waits may last on a busy machine, as the tests reckon it
# (tests/support/slowdown.h): runnable tasks per core of this process or KESTRANE_TEST_SLOWDOWN, 1 to 10.
slowdown=$(awk -v cores="$(nproc)" -v given="${KESTRANE_TEST_SLOWDOWN:-}" \
  'NR == 1 { f = given != "" ? given : $1 / cores; if (f > 10) f = 10; if (f < 1) f = 1; print f }' /proc/loadavg)
scaled() { awk -v n="$1" -v f="$slowdown" 'BEGIN { printf "%d\n", n * f }'; }

work=$(mktemp -d /tmp/kdbtest.XXXXXX)
chmod 755 "$work"
pg_pid=""
my_pid=""

cleanup() {
  set +e
  [ -n "$pg_pid" ] && kill -INT "$pg_pid" 2>/dev/null     # fast shutdown
  [ -n "$my_pid" ] && kill -TERM "$my_pid" 2>/dev/null
  for _ in $(seq 1 100); do
    alive=0
    [ -n "$pg_pid" ] && kill -0 "$pg_pid" 2>/dev/null && alive=1
    [ -n "$my_pid" ] && kill -0 "$my_pid" 2>/dev/null && alive=1
    [ $alive = 0 ] && break
    sleep 0.1
  done
  [ -n "$pg_pid" ] && kill -KILL "$pg_pid" 2>/dev/null
  [ -n "$my_pid" ] && kill -KILL "$my_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The servers refuse to run as root: then they run as nobody.
if [ "$(id -u)" = 0 ]; then
  runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  dbuser=nobody
else
  runas=()
  dbuser=$(id -un)
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Passwords with the characters a connection string must escape.
pg_password='pg;pw}x{1'
my_user=kestrane
my_password='my;pw}y{2'

# MariaDB keeps its temporary tables in its own folder: the shared /tmp is swept and used by others.
mkdir -p "$work/pg" "$work/my/tmp" "$work/run" "$work/odbc"
printf '%s\n' "$pg_password" > "$work/pgpw"
[ "$(id -u)" = 0 ] && chown -R "$dbuser" "$work/pg" "$work/my" "$work/run" "$work/pgpw"

# Both data folders are made at the same time.
(
  "${runas[@]}" "$pgbin/initdb" -D "$work/pg/data" -U postgres --pwfile="$work/pgpw" \
      --auth-local=trust --auth-host=scram-sha-256 --no-sync -E UTF8 --locale=C.UTF-8 >"$work/pg-init.log" 2>&1
) &
init_pg=$!
(
  mariadb-install-db --no-defaults --datadir="$work/my/data" --tmpdir="$work/my/tmp" --user="$dbuser" \
      --auth-root-authentication-method=normal --skip-test-db >"$work/my-init.log" 2>&1
) &
init_my=$!
wait $init_pg || { cat "$work/pg-init.log" >&2; exit 1; }
wait $init_my || { cat "$work/my-init.log" >&2; exit 1; }

# A port found free can be taken again before the server binds it (any outgoing connection may
# get it as its local port), so a server that dies while starting is tried again on another port.
# Each server dies with this script should it be killed without its traps running.
start_pg() {
  pg_port=$(free_port)
  "${runas[@]}" setpriv --pdeathsig TERM -- "$pgbin/postgres" -D "$work/pg/data" -p "$pg_port" \
      -c listen_addresses=127.0.0.1 -c unix_socket_directories="$work/run" -c fsync=off \
      -c synchronous_commit=off -c full_page_writes=off >>"$work/pg.log" 2>&1 &
  pg_pid=$!
}
start_my() {
  my_port=$(free_port)
  while [ "$my_port" = "$pg_port" ]; do my_port=$(free_port); done
  setpriv --pdeathsig TERM -- "$mariadbd" --no-defaults --datadir="$work/my/data" --tmpdir="$work/my/tmp" --socket="$work/run/my.sock" \
      --port="$my_port" --bind-address=127.0.0.1 --user="$dbuser" --skip-name-resolve --pid-file="$work/run/my.pid" \
      --max-allowed-packet=1G --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=64M --skip-log-bin >>"$work/my.log" 2>&1 &
  my_pid=$!
}

# ready NAME PID-VARIABLE PROBE...: 0 once the probe answers, 1 if the server died first.
ready() {
  local what=$1 pidvar=$2; shift 2
  for _ in $(seq 1 "$(scaled 600)"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    kill -0 "${!pidvar}" 2>/dev/null || { echo "$what stopped while starting" >&2; return 1; }
    sleep 0.1
  done
  echo "$what did not start" >&2
  return 1
}
started=0
for _ in 1 2 3; do
  start_pg
  if ready PostgreSQL pg_pid "$pgbin/pg_isready" -h 127.0.0.1 -p "$pg_port" -q; then started=1; break; fi
  kill -KILL "$pg_pid" 2>/dev/null || true; wait "$pg_pid" 2>/dev/null || true
done
[ $started = 1 ] || { cat "$work/pg.log" >&2; exit 1; }
started=0
for _ in 1 2 3; do
  start_my
  if ready MariaDB my_pid mariadb-admin --no-defaults --socket="$work/run/my.sock" -uroot ping; then
    # Listening on the socket is not yet listening on the port.
    if python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5).close()' "$my_port"; then
      started=1; break
    fi
  fi
  kill -KILL "$my_pid" 2>/dev/null || true; wait "$my_pid" 2>/dev/null || true
done
[ $started = 1 ] || { cat "$work/my.log" >&2; exit 1; }

mariadb --no-defaults --socket="$work/run/my.sock" -uroot <<SQL
CREATE USER '$my_user'@'127.0.0.1' IDENTIFIED BY '${my_password}';
GRANT ALL PRIVILEGES ON *.* TO '$my_user'@'127.0.0.1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL

cat >"$work/odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode version)
Driver=$odbcdir/psqlodbcw.so

[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI version)
Driver=$odbcdir/psqlodbca.so

[MariaDB Unicode]
Description=MariaDB Connector/ODBC(Unicode)
Driver=$odbcdir/libmaodbc.so
INI
: >"$work/odbc/odbc.ini"

export ODBCSYSINI="$work/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$work/odbc/odbc.ini"
export KDB_PG_PORT="$pg_port" KDB_PG_PASSWORD="$pg_password"
export KDB_MY_PORT="$my_port" KDB_MY_USER="$my_user" KDB_MY_PASSWORD="$my_password"
export KDB_WORK="$work"

# Ends a hung program before ctest's own limit would kill this script and skip the clean-up
# (KDB_TIME_LIMIT seconds, 240 times the slowdown unless given, so always below the tests' limit of
# 2520 seconds; 0 runs a person's session as long as it likes, in the terminal's foreground so that
# Ctrl+C reaches it).
export KDB_TIME_LIMIT=${KDB_TIME_LIMIT:-$(scaled 240)}
time_limit=$KDB_TIME_LIMIT
set +e
if [ "$time_limit" = 0 ]; then
  "${prog[@]}"
else
  timeout --kill-after=10 "$time_limit" "${prog[@]}"
fi
rc=$?
set -e
exit $rc
