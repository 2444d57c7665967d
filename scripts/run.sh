#!/usr/bin/env bash
# Installs what is missing, builds, starts Firebird, creates the demo database on
# first use, points the program's fixed database path at it, writes TORVANIS.INI
# beside the program and opens the correction window.
#   DEMO_ORDERS=N  size of a newly created demo database (default 3000 orders)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: the program opens a window and needs a display (set DISPLAY, or run it under xvfb-run)" >&2
  exit 1
fi

scripts/install-deps.sh
scripts/build.sh
scripts/demo-db.sh
exec build/bin/corrigelotes "$@"
