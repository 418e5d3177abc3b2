#!/usr/bin/env bash
# Encryption speed and memory of ambrel-cli against plain copies, age and
# openssl, measured in one run on the same files:
#   - one 1 GiB file, added to a box and extracted again;
#   - a tree of 10,000 files of 4 KiB.
# Each figure is the best of three runs. ambrel-cli's add and extract include
# unlocking the key file (Argon2id); that time is measured on its own too (a
# verify of a box that stays empty, before and after each part, the best of
# all) and shown subtracted ("net").
#   bench/crypto_bench.sh [WORK_DIR]     (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_need_age
bench_build ambrel-cli stream_bench
cli=$PWD/build/bench/bin/ambrel-cli
driver=$PWD/build/bench/bin/stream_bench

bench_enter_workdir "${1:-}"
openssl rand -hex 32 > ossl.key

echo "preparing test data in $work ..."
head -c 1G /dev/urandom > big.bin
mkdir -p tree
for d in $(seq 0 99); do
  mkdir -p "tree/d$d"
  for f in $(seq 0 99); do head -c 4096 /dev/urandom > "tree/d$d/f$f.bin"; done
done
sync

"$cli" init box --password-file pw >/dev/null 2>&1
"$cli" init empty --password-file pw >/dev/null 2>&1
unlock=999
# The unlock alone, again: a run's Argon2id time varies by a tenth of a second
# or more, so it is taken close to the times it is subtracted from.
measure_unlock() {
  local t m
  read -r t m < <(best ":" "'$cli' verify empty --password-file pw")
  unlock=$(awk -v a="$t" -v b="$unlock" 'BEGIN{print (a<b)?a:b}')
  unlock_mem=$m
}
measure_unlock

row() { printf '%-34s %8.2f s %9.0f MiB %8s %10s %8s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')" "$4" "${5:-}" "${6:-}"; }
head_row() { printf '%-34s %10s %13s %8s %10s %8s\n' "" "time" "peak" "vs cp" "vs +sync" "vs age"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
net() { awk -v a="$1" -v u="$unlock" 'BEGIN{v=a-u; print (v>0.001)?v:0.001}'; }

# ambrel-cli's add and extract end with a flush of the file system, so they
# are held against cp + sync and age + sync (targets: <= 1.10x cp + sync for
# the 1 GiB file, <= 2.0x cp -r + sync for the tree, faster than age).
echo
echo "== 1 GiB file (best of three; ratios against cp, cp + sync and age with sync)"
read -r cp_t cp_m < <(best "rm -f copy.bin" "cp big.bin copy.bin")
read -r cps_t cps_m < <(best "rm -f copy.bin" "cp big.bin copy.bin && sync")
read -r add_t add_m < <(best "rm -rf box/DATABOX/AUTOCRYPT/big.bin.amb" "'$cli' add box big.bin --password-file pw")
read -r ext_t ext_m < <(best "rm -rf out" "'$cli' extract box out AUTOCRYPT/big.bin --password-file pw")
read -r age_t age_m < <(best "rm -f big.age" "age -r $recipient -o big.age big.bin")
read -r ages_t ages_m < <(best "rm -f big.age" "age -r $recipient -o big.age big.bin && sync")
read -r aged_t aged_m < <(best "rm -f big.age.out" "age -d -i age.key -o big.age.out big.age")
read -r ageds_t ageds_m < <(best "rm -f big.age.out" "age -d -i age.key -o big.age.out big.age && sync")
read -r ossl_t ossl_m < <(best "rm -f big.ossl" "openssl enc -aes-256-ctr -K \$(cat ossl.key) -iv 00000000000000000000000000000000 -in big.bin -out big.ossl")
cmp big.bin out/big.bin
measure_unlock
add_n=$(net "$add_t"); ext_n=$(net "$ext_t")
head_row
row "cp" "$cp_t" "$cp_m" "1.00x"
row "cp + sync" "$cps_t" "$cps_m" "$(ratio "$cps_t" "$cp_t")" "1.00x"
row "ambrel-cli add" "$add_t" "$add_m" "$(ratio "$add_t" "$cp_t")" "$(ratio "$add_t" "$cps_t")" "$(ratio "$add_t" "$ages_t")"
row "ambrel-cli add (net of unlock)" "$add_n" "$add_m" "$(ratio "$add_n" "$cp_t")" "$(ratio "$add_n" "$cps_t")" "$(ratio "$add_n" "$ages_t")"
row "ambrel-cli extract" "$ext_t" "$ext_m" "$(ratio "$ext_t" "$cp_t")" "$(ratio "$ext_t" "$cps_t")" "$(ratio "$ext_t" "$ageds_t")"
row "ambrel-cli extract (net of unlock)" "$ext_n" "$ext_m" "$(ratio "$ext_n" "$cp_t")" "$(ratio "$ext_n" "$cps_t")" "$(ratio "$ext_n" "$ageds_t")"
row "age encrypt" "$age_t" "$age_m" "$(ratio "$age_t" "$cp_t")"
row "age encrypt + sync" "$ages_t" "$ages_m" "$(ratio "$ages_t" "$cp_t")" "$(ratio "$ages_t" "$cps_t")" "1.00x"
row "age decrypt" "$aged_t" "$aged_m" "$(ratio "$aged_t" "$cp_t")"
row "age decrypt + sync" "$ageds_t" "$ageds_m" "$(ratio "$ageds_t" "$cp_t")" "$(ratio "$ageds_t" "$cps_t")" "1.00x"
row "openssl enc -aes-256-ctr" "$ossl_t" "$ossl_m" "$(ratio "$ossl_t" "$cp_t")"
rm -f copy.bin big.age big.age.out big.ossl; rm -rf out box/DATABOX/AUTOCRYPT/big.bin.amb
# The data path's own peak memory (the stream alone, without the Argon2id
# unlock, whose 64 MiB set the process peak above): bench/stream_bench.cpp.
read -r _ _ < <(best "rm -f sb.amb sb.plain" "'$driver' big.bin sb")
cmp big.bin sb.plain
read -r seal_t seal_k open_t open_k < <(awk '{print $2, $5, $8, $11}' best.err | tail -n 1)
printf 'data path alone (stream_bench): seal %.2f s, peak %s MiB; open %.2f s, peak %s MiB (target: <= 16 MiB)\n' \
  "$seal_t" "$(awk -v k="$seal_k" 'BEGIN{printf "%.1f", k/1024}')" "$open_t" "$(awk -v k="$open_k" 'BEGIN{printf "%.1f", k/1024}')"
rm -f sb.amb sb.plain

echo
echo "== 10,000 files of 4 KiB (best of three; ratios against cp -r and cp -r + sync)"
read -r cpr_t cpr_m < <(best "rm -rf tree.copy" "cp -r tree tree.copy")
read -r cprs_t cprs_m < <(best "rm -rf tree.copy" "cp -r tree tree.copy && sync")
read -r tadd_t tadd_m < <(best "rm -rf box/DATABOX/AUTOCRYPT/tree" "'$cli' add box tree --password-file pw")
read -r text_t text_m < <(best "rm -rf out" "'$cli' extract box out AUTOCRYPT/tree --password-file pw")
diff -r tree out/tree >/dev/null
measure_unlock
head_row
row "cp -r" "$cpr_t" "$cpr_m" "1.00x"
row "cp -r + sync" "$cprs_t" "$cprs_m" "$(ratio "$cprs_t" "$cpr_t")" "1.00x"
row "ambrel-cli add" "$tadd_t" "$tadd_m" "$(ratio "$tadd_t" "$cpr_t")" "$(ratio "$tadd_t" "$cprs_t")"
row "ambrel-cli add (net of unlock)" "$(net "$tadd_t")" "$tadd_m" "$(ratio "$(net "$tadd_t")" "$cpr_t")" \
  "$(ratio "$(net "$tadd_t")" "$cprs_t")"
row "ambrel-cli extract" "$text_t" "$text_m" "$(ratio "$text_t" "$cpr_t")" "$(ratio "$text_t" "$cprs_t")"
row "ambrel-cli extract (net of unlock)" "$(net "$text_t")" "$text_m" "$(ratio "$(net "$text_t")" "$cpr_t")" \
  "$(ratio "$(net "$text_t")" "$cprs_t")"

echo
row "unlock (Argon2id, verify of an empty box)" "$unlock" "$unlock_mem" ""
echo "(peak: of the whole process, which the Argon2id unlock's 64 MiB sets; the data path alone is above)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
