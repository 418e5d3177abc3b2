#!/usr/bin/env bash
# CMS messages against openssl cms, in one run on the same file (1 GiB unless
# SIZE says otherwise, e.g. SIZE=256M): encrypt and decrypt (AES-256-CBC, RSA
# key transport), sign and verify (SHA-256, RSA), each best of three, with
# peak memory. Our side is bench/cms_bench.cpp over the message layer; both
# write their output to the disk.
#   bench/cms_bench.sh [WORK_DIR]     (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_build cms_bench
driver=$PWD/build/bench/bin/cms_bench
size=${SIZE:-1G}

work=${1:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout me.key -out me.pem -days 30 -subj '/CN=Bench' \
  -addext keyUsage=digitalSignature,keyEncipherment 2>/dev/null
openssl x509 -in me.pem -outform DER -out me.der
openssl rsa -in me.key -traditional -outform DER -out me.key.der 2>/dev/null

echo "preparing $size of random data in $work ..."
head -c "$size" /dev/urandom > big.bin
sync

declare -a rows

bench_pair encrypt "rm -f our.crp" "'$driver' encrypt big.bin our.crp me.der" \
  "rm -f their.crp" "openssl cms -encrypt -binary -stream -aes256 -in big.bin -outform DER -out their.crp me.pem"
bench_pair decrypt "rm -f our.out" "'$driver' decrypt our.crp our.out me.der me.key.der" \
  "rm -f their.out" "openssl cms -decrypt -binary -inform DER -in their.crp -recip me.pem -inkey me.key -out their.out"
cmp big.bin our.out && cmp big.bin their.out
bench_pair sign "rm -f our.sgn" "'$driver' sign big.bin our.sgn me.der me.key.der" \
  "rm -f their.sgn" "openssl cms -sign -binary -nodetach -stream -md sha256 -signer me.pem -inkey me.key -in big.bin -outform DER -out their.sgn"
bench_pair verify "rm -f our.out" "'$driver' verify our.sgn our.out" \
  "rm -f their.out" "openssl cms -verify -binary -noverify -inform DER -in their.sgn -out their.out"
cmp big.bin our.out && cmp big.bin their.out

echo
echo "CMS messages, $size (best of three; time, peak resident memory)"
printf '%s\n' "${rows[@]}"
