#!/usr/bin/env bash
# Tries the image database: starts a private PostgreSQL and a private MariaDB server as the database
# tests do (a temporary folder, listening on 127.0.0.1 only, their ODBC drivers registered for this
# session alone), prints what the database window's connection dialog wants, and starts the program
# (bash scripts/run.sh, with its arguments) with a settings folder of its own beside them. Closing the
# program stops both servers and deletes everything they kept.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ "${KDB_WORK:-}" == "" ]]; then
  bash scripts/setup.sh
  exec env KDB_TIME_LIMIT=0 bash tests/database/servers/run_with_servers.sh bash scripts/try-database.sh "$@"
fi
row() { printf '    %-13s%-31s%s\n' "$@"; }
echo "try-database: two database servers run for this session, on 127.0.0.1 only."
echo
echo "  In the program, with an image open: Database > New... makes a database, Database > Connect..."
echo "  opens one made before in this session. Their connection dialog:"
echo
row "" PostgreSQL MariaDB
row "ODBC driver" "PostgreSQL Unicode" "MariaDB Unicode"
row Server "127.0.0.1:$KDB_PG_PORT" "127.0.0.1:$KDB_MY_PORT"
row User postgres "$KDB_MY_USER"
row Password "$KDB_PG_PASSWORD" "$KDB_MY_PASSWORD"
row Database "a name of letters, digits and _, e.g. slides"
echo
echo "  New goes on with Next, a column of your own (Add...) and Finish; Database > Insert... keeps the"
echo "  active image in it. The servers and what they hold go when the program closes."
echo
export KESTRANE_CONFIG_DIR="$KDB_WORK/config"
exec bash scripts/run.sh "$@"
