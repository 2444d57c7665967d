#!/bin/sh
# Makes the certificates the TLS tests use, in FOLDER:
#   ca.pem                  a self-signed test CA
#   server.pem, server.key  a certificate for localhost (DNS:localhost, IP:127.0.0.1)
#                           signed by that CA
#   rogue.pem, rogue.key    an unrelated self-signed certificate for localhost, which a
#                           client trusting only ca.pem must refuse
# and with --otherhost also:
#   otherhost.pem, .key     a certificate signed by the same CA for the name
#                           otherhost.invalid only (DNS:otherhost.invalid), which a
#                           client connecting to localhost or 127.0.0.1 must refuse
#                           for its name while its chain is fine
# Every certificate starts one day in the past (so a clock a little behind still
# accepts it) and is valid for 30 days. Keys are P-256: quick to make.
set -eu

usage="usage: make_cert.sh FOLDER [--otherhost]"
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ] || [ -z "$1" ]; then
  echo "$usage" >&2
  exit 2
fi
folder=$1
otherhost=no
if [ "$#" -eq 2 ]; then
  if [ "$2" != "--otherhost" ]; then
    echo "$usage" >&2
    echo "make_cert.sh: error: unknown option '$2'" >&2
    exit 2
  fi
  otherhost=yes
fi
if ! mkdir -p "$folder" 2>/dev/null || [ ! -w "$folder" ]; then
  echo "make_cert.sh: cannot write to folder '$folder'" >&2
  exit 1
fi
if ! command -v openssl >/dev/null 2>&1; then
  echo "make_cert.sh: openssl not found on PATH" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# 'openssl ca' is the one command of OpenSSL 3.0 that takes an explicit start date.
start=$(date -u -d '1 day ago' +%y%m%d%H%M%SZ)
end=$(date -u -d '29 days' +%y%m%d%H%M%SZ)

: >"$work/index.txt"
cat >"$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca

[ test_ca ]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[ any_name ]
commonName = supplied
organizationName = optional

[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ server_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ otherhost_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:otherhost.invalid
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

run() {
  if ! "$@" >>"$work/openssl.log" 2>&1; then
    echo "make_cert.sh: failed: $*" >&2
    cat "$work/openssl.log" >&2
    exit 1
  fi
}

# newkey NAME SUBJECT: a fresh key NAME.key and a signing request NAME.csr.
newkey() {
  run openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/$1.key" -subj "$2" -out "$work/$1.csr"
}

# sign NAME EXTENSIONS SIGNER_KEY [SIGNER_CERT]: NAME.pem; without a signer certificate
# the request is signed with its own key.
sign() {
  serial=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  echo "$serial" >"$work/serial"
  if [ "$#" -eq 3 ]; then
    run openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile "$3" \
      -extensions "$2" -startdate "$start" -enddate "$end" \
      -in "$work/$1.csr" -out "$work/$1.pem"
  else
    run openssl ca -batch -notext -config "$work/ca.cnf" -keyfile "$3" -cert "$4" \
      -extensions "$2" -startdate "$start" -enddate "$end" \
      -in "$work/$1.csr" -out "$work/$1.pem"
  fi
}

newkey ca "/O=DZ Tests/CN=DZ Test CA"
sign ca ca_ext "$work/ca.key"

newkey server "/O=DZ Tests/CN=localhost"
sign server server_ext "$work/ca.key" "$work/ca.pem"

newkey rogue "/O=Somebody Else/CN=localhost"
sign rogue server_ext "$work/rogue.key"

run openssl verify -CAfile "$work/ca.pem" "$work/server.pem"

if [ "$otherhost" = yes ]; then
  newkey otherhost "/O=DZ Tests/CN=otherhost.invalid"
  sign otherhost otherhost_ext "$work/ca.key" "$work/ca.pem"
  run openssl verify -CAfile "$work/ca.pem" "$work/otherhost.pem"
fi

cp "$work/ca.pem" "$work/server.pem" "$work/server.key" "$work/rogue.pem" "$work/rogue.key" "$folder/"
chmod 600 "$folder/server.key" "$folder/rogue.key"
if [ "$otherhost" = yes ]; then
  cp "$work/otherhost.pem" "$work/otherhost.key" "$folder/"
  chmod 600 "$folder/otherhost.key"
fi
