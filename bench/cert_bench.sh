#!/usr/bin/env bash
# Certificate files through the crypt library (`ambrel-crypt` of the win64
# build under Wine, the own certificate imported from a ".pfx" into the
# prefix's store) against `openssl cms` natively, in one run on the same file
# (1 GiB unless SIZE says otherwise, e.g. SIZE=256M): encrypt and decrypt
# (AES-256-CBC, RSA key transport), sign and verify (SHA-256, RSA), each best
# of three, with peak memory. Ours includes Wine's start (about half a second)
# and the store's key; both write their output to the disk.
#   bench/cert_bench.sh [BUILD_DIR]   (default: build/win64; its keymgmt_store_certs made)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/win64}")
tool=$build/bin/ambrel-crypt.exe
trust=$build/bin/cert_trust.exe
certs=$build/bin/keymgmt_store_certs
size=${SIZE:-1G}
[ -x "$tool" ] && [ -x "$trust" ] && [ -f "$certs/own.pfx" ] ||
  { echo "build first: cmake --build $build --target cert_trust" >&2; exit 1; }

prefix=$build/wineprefix
scripts/wine-start.sh "$prefix" >/dev/null
source scripts/wine-env.sh "$prefix"
work=$(mktemp -d)
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
own=$(openssl x509 -in "$certs/own.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
trap 'wine "$tool" remove-cert "$own" >/dev/null 2>&1; wine "$trust" remove "$(win "$certs/ca.der")" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
printf 'test\n' > pw
wine "$tool" import-cert "$(win "$certs/own.pfx")" --password-file "$(win "$work/pw")" >/dev/null 2>&1
wine "$trust" add "$(win "$certs/ca.der")" 2>/dev/null

echo "preparing $size of random data in $work ..."
head -c "$size" /dev/urandom > big.bin
sync
mkdir -p our their
ours() { printf "wine '%s' %s '%s' --plain --target '%s' >/dev/null 2>&1" "$tool" "$1" "$(win "$work/$2")" "$(win "$work/our")"; }

declare -a rows
key="-recip $certs/own.pem -inkey $certs/own.key"
bench_pair encrypt "rm -f our/big.bin.crp" "$(ours encrypt-cert big.bin)" \
  "rm -f their/big.crp" "openssl cms -encrypt -binary -stream -aes256 -in big.bin -outform DER -out their/big.crp $certs/own.pem"
mv our/big.bin.crp big.bin.crp
bench_pair decrypt "rm -f our/big.bin" "$(ours decrypt-cert big.bin.crp)" \
  "rm -f their/big.out" "openssl cms -decrypt -binary -inform DER -in their/big.crp $key -out their/big.out"
cmp big.bin our/big.bin && cmp big.bin their/big.out
rm -f our/big.bin their/big.out their/big.crp big.bin.crp
bench_pair sign "rm -f our/big.bin.sgn" "$(ours sign big.bin)" \
  "rm -f their/big.sgn" "openssl cms -sign -binary -nodetach -stream -md sha256 -signer $certs/own.pem -inkey $certs/own.key -in big.bin -outform DER -out their/big.sgn"
mv our/big.bin.sgn big.bin.sgn
bench_pair verify "rm -f our/big.bin" "$(ours verify big.bin.sgn)" \
  "rm -f their/big.out" "openssl cms -verify -binary -CAfile $certs/ca.pem -inform DER -in their/big.sgn -out their/big.out"
cmp big.bin our/big.bin && cmp big.bin their/big.out

echo
echo "Certificate files through ambrel-crypt under Wine, $size (best of three; time, peak resident memory)"
printf '%s\n' "${rows[@]}"
