#!/usr/bin/env bash
# Benchmark of the batch correction against its client-API and set-based floors on a large database.
#   bench/run.sh [correction_bench options]   BENCH_ORDERS=N sets the size of a new database
set -euo pipefail
cd "$(dirname "$0")/.."
DB_FILE=/var/lib/firebird/3.0/data/bench.fdb

scripts/install-deps.sh
scripts/build.sh
scripts/firebird.sh start
if [ ! -f "$DB_FILE" ]; then
  build/bin/demodb "127.0.0.1:$DB_FILE" --orders "${BENCH_ORDERS:-100000}"
fi
build/bin/correction_bench "127.0.0.1:$DB_FILE" "$@"
