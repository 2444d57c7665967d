#!/usr/bin/env bash
# Installs what is missing, builds, starts the local Firebird server if it was not
# running, runs every test, and stops the server again if this script started it.
# A test run that leaves a crash report or minidump in the system's folders or in the
# user's home fails: every test keeps its reports in the build or temporary folders.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

was_running=0
if command -v fbsvcmgr >/dev/null && scripts/firebird.sh running; then was_running=1; fi
scripts/install-deps.sh
scripts/build.sh
scripts/firebird.sh start
marker=$(mktemp)
cleanup() {
  rm -f "$marker"
  [ "$was_running" = 1 ] || "$ROOT/scripts/firebird.sh" stop
}
trap cleanup EXIT

cd build
# No test may hold the run: one that passes 10 minutes has hung (the longest take 1 to 3).
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"

# Reports and dumps made during the run outside the build and temporary folders.
stray=$(find /usr/lib /usr/bin /lib /bin /usr/local "${HOME:-/root}" "$ROOT" -xdev -path "$ROOT/build" -prune -o \
          \( -name '*.dzl' -o -name '*.dmp' -o -name '*.dzl.queue' \) -newer "$marker" -print 2>/dev/null || true)
if [ -n "$stray" ]; then
  echo "The tests left crash reports outside the build and temporary folders:" >&2
  echo "$stray" >&2
  exit 1
fi
