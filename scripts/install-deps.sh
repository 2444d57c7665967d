#!/usr/bin/env bash
# Installs every Debian package the project needs and gives the local Firebird
# server's SYSDBA the program's fixed password. Idempotent; quick when all is there.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6sql6-ibase fonts-dejavu-core fonts-liberation
  locales zlib1g-dev libminizip-dev libcurl4-openssl-dev libdw-dev libdeflate-dev unzip
  firebird3.0-server firebird3.0-utils firebird-dev
  xvfb xauth
  python3-aiosmtpd python3-pyftpdlib dnsmasq-base libssl-dev openssl
  libsqlite3-dev
  gdb lldb libc6-dbg xdotool imagemagick xclip x11-utils libxcb1-dev
  busybox
)
SYSDBA_PASSWORD=quelbarin

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Firebird asks for the SYSDBA password at install; answer it up front.
  echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $SYSDBA_PASSWORD" | as_root debconf-set-selections
  echo "firebird3.0-server shared/firebird/enabled boolean true" | as_root debconf-set-selections
  as_root apt-get update -qq || true
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The program reads dates with the workstation's short date format; the pharmacy's is pt_BR.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf8'; then
  as_root sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi

# Make sure SYSDBA carries the program's password even if Firebird was installed before.
"$(dirname "$0")/firebird.sh" set-password "$SYSDBA_PASSWORD"
