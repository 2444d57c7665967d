#!/usr/bin/env bash
# Installs what is missing, builds, starts the local Firebird server if it was not
# running, runs every test, and stops the server again if this script started it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

was_running=0
if command -v fbsvcmgr >/dev/null && scripts/firebird.sh running; then was_running=1; fi
scripts/install-deps.sh
scripts/build.sh
scripts/firebird.sh start
cleanup() { [ "$was_running" = 1 ] || "$ROOT/scripts/firebird.sh" stop; }
trap cleanup EXIT

cd build
# No test may hold the run: one that passes 10 minutes has hung (the longest take 1 to 3).
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
