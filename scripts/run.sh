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
# Dates are typed in the workstation's short date format; without a regional one, use
# the pharmacy's (pt_BR: day/month/year).
case "$(LC_ALL= locale 2>/dev/null | sed -n 's/^LC_TIME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p')" in
  ""|C|POSIX|C.UTF-8|C.utf8) [ -n "${LC_ALL:-}" ] || export LC_TIME=pt_BR.UTF-8 ;;
esac
exec build/bin/corrigelotes "$@"
