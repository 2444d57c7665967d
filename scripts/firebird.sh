#!/usr/bin/env bash
# Local Firebird 3 server helper.
#   firebird.sh start                 start the server on 127.0.0.1:3050 (no-op if running)
#   firebird.sh stop                  stop it
#   firebird.sh running               exit 0 when the server answers
#   firebird.sh set-password PW       give SYSDBA the password PW
#   firebird.sh alias NAME FILE       map NAME to FILE in databases.conf
set -euo pipefail

CONF_DIR=/etc/firebird/3.0
PWFILE=$CONF_DIR/SYSDBA.password
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
usage() { echo "usage: $0 start|stop|running|set-password PW|alias NAME FILE" >&2; exit 2; }

answers() { fbsvcmgr 127.0.0.1:service_mgr -user SYSDBA -password "$1" -info_server_version >/dev/null 2>&1; }
port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

start() {
  port_open && return 0
  as_root service firebird3.0 start >/dev/null
  for _ in $(seq 1 50); do port_open && return 0; sleep 0.2; done
  echo "firebird.sh: the Firebird server did not start listening on 127.0.0.1:3050" >&2
  exit 1
}

stop() { as_root service firebird3.0 stop >/dev/null 2>&1 || true; }

set_password() {
  local want=$1 have
  start
  answers "$want" && return 0
  have=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PWFILE" 2>/dev/null || true)
  if [ -z "$have" ] || ! answers "$have"; then
    echo "firebird.sh: cannot log in as SYSDBA to change its password (see $PWFILE)" >&2
    exit 1
  fi
  fbsvcmgr 127.0.0.1:service_mgr -user SYSDBA -password "$have" \
    -action_modify_user -sec_username SYSDBA -sec_password "$want"
  as_root sed -i "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"$want\"/" "$PWFILE"
  answers "$want" || { echo "firebird.sh: SYSDBA password change did not take" >&2; exit 1; }
}

alias_db() {
  local name=$1 file=$2 conf=$CONF_DIR/databases.conf new
  new=$(mktemp)
  # Drop every older mapping of the alias (the server refuses duplicates), then add ours.
  # The name goes through the environment: awk -v would read its backslashes as escapes.
  ALIAS_NAME=$name awk 'index($0, ENVIRON["ALIAS_NAME"] " = ") != 1' "$conf" > "$new"
  echo "$name = $file" >> "$new"
  cmp -s "$new" "$conf" || as_root cp "$new" "$conf"
  rm -f "$new"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  running) port_open ;;
  set-password) [ $# -eq 2 ] || usage; set_password "$2" ;;
  alias) [ $# -eq 3 ] || usage; alias_db "$2" "$3" ;;
  *) usage ;;
esac
