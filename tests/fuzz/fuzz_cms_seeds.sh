#!/usr/bin/env bash
# Makes the CMS fuzz target's key (fuzz_cms_key.inc: a 1024-bit RSA key and its
# self-signed certificate, small so that each input decrypts fast) and its
# seeds in corpus/cms: messages signed by that key and encrypted to it, by
# openssl in the forms the reader takes. Run again only to replace both.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out key.pem 2>/dev/null
openssl req -x509 -new -key key.pem -days 36500 -subj '/CN=Ambrel Fuzz/O=Ambrel Tests' \
  -addext keyUsage=digitalSignature,keyEncipherment -out cert.pem
openssl rsa -in key.pem -traditional -outform DER -out key.der 2>/dev/null
openssl x509 -in cert.pem -outform DER -out cert.der
{
  echo "// Made by fuzz_cms_seeds.sh: the fuzz target's test key (PKCS#1 DER) and certificate."
  echo "static const unsigned char kFuzzKey[] = {"
  xxd -i < key.der
  echo "};"
  echo "static const unsigned char kFuzzCert[] = {"
  xxd -i < cert.der
  echo "};"
} > "$here/fuzz_cms_key.inc"

out="$here/corpus/cms"
rm -f "$out"/*
printf 'hello' > small.txt
head -c 5000 /dev/zero | tr '\0' 'x' > large.txt
sign() { openssl cms -sign -binary -nodetach -md "$1" -signer cert.pem -inkey key.pem -in "$2" -outform DER -out "$3"; }
enc() { openssl cms -encrypt -binary "-$1" -in "$2" -outform DER -out "$3" cert.pem; }
sign sha256 small.txt "$out/signed-sha256.p7m"
sign sha1 large.txt "$out/signed-sha1-large.p7m"
openssl cms -sign -binary -nodetach -noattr -signer cert.pem -inkey key.pem -in small.txt -outform DER \
  -out "$out/signed-noattr.p7m"
enc aes256 small.txt "$out/enveloped-aes256.p7m"
enc des3 large.txt "$out/enveloped-3des-large.p7m"
enc aes128 small.txt "$out/enveloped-aes128.p7m"
sign sha256 small.txt s.p7m && enc aes256 s.p7m "$out/signed-then-enveloped.p7m"
enc aes256 small.txt e.p7m && sign sha256 e.p7m "$out/enveloped-then-signed.p7m"
# The streaming (indefinite-length) form, as we write it.
openssl cms -sign -binary -nodetach -stream -signer cert.pem -inkey key.pem -in small.txt -outform DER \
  -out "$out/signed-streamed.p7m"
openssl cms -encrypt -binary -stream -aes256 -in large.txt -outform DER -out "$out/enveloped-streamed.p7m" cert.pem
