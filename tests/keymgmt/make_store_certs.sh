#!/usr/bin/env bash
# Makes the certificates of the certificate-store tests with the openssl
# program into the folder given: a test CA, and signed by it
#   own.pfx       encryption and signing, with its key (password "test")
#   signonly.pfx  digital signature only, with its key
#   expired.pfx   encryption and signing, expired in 2021, with its key
#   nokey.der     a certificate whose key stays here (put into "MY" without it)
#   stranger.der  someone else's certificate (also as stranger.cer, and in
#                 PEM as stranger.crt)
# and own.der, signonly.der, expired.der (the certificates alone), the CA as
# ca.pem and ca.der, and for OpenSSL's side of the certificate tests the keys
# stranger.key, own.key and the certificates in PEM (own.pem, stranger.pem,
# expired.pem with expired.key), and stranger.rsa.der (its key in PKCS#1 DER).
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[both]
keyUsage = critical,digitalSignature,keyEncipherment
basicConstraints = CA:FALSE
[signonly]
keyUsage = critical,digitalSignature
basicConstraints = CA:FALSE
CNF
: > index.txt
echo 01 > serial

openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj '/CN=Ambrel Store Test CA' -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null

# name, extension section, validity (openssl ca -startdate/-enddate: the only
# way OpenSSL 3.0 makes a certificate that is no longer valid).
issue() {
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Ambrel Store Test $1" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" -notext \
    -extensions "$2" -startdate "$3" -enddate "$4" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$out/$1.der"
}
# 3DES and SHA-1 protection: what every Windows and Wine reads.
pfx() {
  openssl pkcs12 -export -in "$1.pem" -inkey "$1.key" -out "$out/$1.pfx" -passout pass:test \
    -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
}

mkdir -p "$out"
issue own both 20250101000000Z 20450101000000Z && pfx own
issue signonly signonly 20250101000000Z 20450101000000Z && pfx signonly
issue expired both 20200101000000Z 20210101000000Z && pfx expired
issue nokey both 20250101000000Z 20450101000000Z
issue stranger both 20250101000000Z 20450101000000Z
cp "$out/stranger.der" "$out/stranger.cer"
openssl x509 -in stranger.pem -out "$out/stranger.crt"
openssl x509 -in ca.pem -outform DER -out "$out/ca.der"
cp ca.pem own.pem own.key stranger.pem stranger.key expired.pem expired.key "$out/"
openssl rsa -in stranger.key -outform DER -traditional -out "$out/stranger.rsa.der" 2>/dev/null
