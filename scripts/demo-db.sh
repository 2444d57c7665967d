#!/usr/bin/env bash
# Starts Firebird, creates the demo database on first use, maps the program's fixed
# database path to it and writes TORVANIS.INI beside the programs in build/bin.
#   DEMO_ORDERS=N  size of a newly created demo database (default 3000 orders)
set -euo pipefail
cd "$(dirname "$0")/.."

DB_FILE=/var/lib/firebird/3.0/data/torvanis.fdb
DB_ALIAS='C:\torvanis\dados\torvanis.bd'

scripts/firebird.sh start
if [ ! -f "$DB_FILE" ]; then
  build/bin/demodb "127.0.0.1:$DB_FILE" --orders "${DEMO_ORDERS:-3000}"
fi
scripts/firebird.sh alias "$DB_ALIAS" "$DB_FILE"
printf '[TORVANIS]\r\nIP DO SERVIDOR CENTRAL.........................: 127.0.0.1\r\n' > build/bin/TORVANIS.INI
