#!/usr/bin/env bash
# Certificates for the local HTTPS server of the tests: a test authority and a server certificate
# for 127.0.0.1 that it signed, one it signed for another name, and a self-signed one nobody trusts.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout ca-key.pem -out ca.pem -subj "/CN=Quorvel Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
sign() {
  local name=$1 san=$2
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$name-key.pem" -out "$name.csr" -subj "/CN=$name"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
  quiet openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 -out "$name.pem" -extfile "$name.ext"
  rm -f "$name.csr" "$name.ext"
}
sign server "IP:127.0.0.1"
sign othername "DNS:updates.example.test"
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout untrusted-key.pem -out untrusted.pem -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1"
