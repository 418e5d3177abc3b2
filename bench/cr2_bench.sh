#!/usr/bin/env bash
# The password file (".cr2") against a plain copy and age, in one run on the
# same 1 GiB file: encryption and decryption each followed by sync (what the
# user waits for until the data is on the disk), best of three, with peak
# memory. The driver bench/cr2_bench.cpp does what the crypt library does:
# Argon2id password key at the default cost, then the data in pieces of
# 10 MiB; decryption writes a temporary sibling and renames it once verified.
#   bench/cr2_bench.sh [WORK_DIR]     (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need_age
bench_build cr2_bench
driver=$PWD/build/bench/bin/cr2_bench

bench_enter_workdir "${1:-}"

echo "preparing 1 GiB of random data in $work ..."
head -c 1G /dev/urandom > big.bin
sync

# a value from the driver's report of the fastest run: "kdf 0.6 s data 1.2 s peak-data 31000 KiB"
field() { awk -v k="$1" '{for(i=1;i<NF;i++) if($i==k) print $(i+1)}' best.err | tail -n 1; }

row() { printf '%-40s %8.2f s %8.0f MiB %10s %10s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')" "$4" "$5"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }

read -r cp_t cp_m < <(best "rm -f copy.bin" "cp big.bin copy.bin && sync")
read -r age_t age_m < <(best "rm -f big.age" "age -r $recipient -o big.age big.bin && sync")
read -r aged_t aged_m < <(best "rm -f big.age.out" "age -d -i age.key -o big.age.out big.age && sync")
read -r enc_t enc_m < <(best "rm -f big.cr2" "'$driver' encrypt big.bin big.cr2 pw && sync")
enc_kdf=$(field kdf); enc_data=$(field data); enc_peak=$(field peak-data)
read -r dec_t dec_m < <(best "rm -f big.out" "'$driver' decrypt big.cr2 big.out pw && sync")
dec_kdf=$(field kdf); dec_data=$(field data); dec_peak=$(field peak-data)
cmp big.bin big.out
read -r one_t one_m < <(best "rm -f big.cr2" "'$driver' encrypt big.bin big.cr2 pw --threads 1 && sync")
read -r oned_t oned_m < <(best "rm -f big.out" "'$driver' decrypt big.cr2 big.out pw --threads 1 && sync")
read -r unlock_t unlock_m < <(best ":" "'$driver' unlock big.cr2 pw")
unlock_kdf=$(field kdf)
net() { awk -v a="$1" -v u="$2" 'BEGIN{print a-u}'; }

echo
echo "== 1 GiB, each followed by sync; ratios against cp + sync and against age"
printf '%-40s %10s %12s %10s %10s\n' "" "time" "peak RSS" "vs cp" "vs age"
row "cp + sync" "$cp_t" "$cp_m" "1.00x" ""
row "age encrypt + sync" "$age_t" "$age_m" "$(ratio "$age_t" "$cp_t")" "1.00x"
row "age decrypt + sync" "$aged_t" "$aged_m" "$(ratio "$aged_t" "$cp_t")" "1.00x"
row ".cr2 encrypt + sync" "$enc_t" "$enc_m" "$(ratio "$enc_t" "$cp_t")" "$(ratio "$enc_t" "$age_t")"
row ".cr2 encrypt + sync, net of Argon2id" "$(net "$enc_t" "$enc_kdf")" "$enc_m" \
  "$(ratio "$(net "$enc_t" "$enc_kdf")" "$cp_t")" "$(ratio "$(net "$enc_t" "$enc_kdf")" "$age_t")"
row ".cr2 decrypt + sync" "$dec_t" "$dec_m" "$(ratio "$dec_t" "$cp_t")" "$(ratio "$dec_t" "$aged_t")"
row ".cr2 decrypt + sync, net of Argon2id" "$(net "$dec_t" "$dec_kdf")" "$dec_m" \
  "$(ratio "$(net "$dec_t" "$dec_kdf")" "$cp_t")" "$(ratio "$(net "$dec_t" "$dec_kdf")" "$aged_t")"
row ".cr2 encrypt + sync, one thread" "$one_t" "$one_m" "$(ratio "$one_t" "$cp_t")" "$(ratio "$one_t" "$age_t")"
row ".cr2 decrypt + sync, one thread" "$oned_t" "$oned_m" "$(ratio "$oned_t" "$cp_t")" "$(ratio "$oned_t" "$aged_t")"
echo
printf '%-40s %8.3f s (whole check of the password: %.2f s, peak RSS %.0f MiB)\n' \
  "unlock (Argon2id t=10, m=64 MiB, p=1)" "$unlock_kdf" "$unlock_t" "$(awk -v k="$unlock_m" 'BEGIN{print k/1024}')"
printf '%-40s %8.0f MiB encrypting, %.0f MiB decrypting\n' "peak RSS of the data work (driver)" \
  "$(awk -v k="$enc_peak" 'BEGIN{print k/1024}')" "$(awk -v k="$dec_peak" 'BEGIN{print k/1024}')"
printf '%-40s %8.2f s encrypting, %.2f s decrypting (before sync)\n' "data work alone (driver)" "$enc_data" "$dec_data"
