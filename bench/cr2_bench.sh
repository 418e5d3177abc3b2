#!/usr/bin/env bash
# The password file (".cr2") against a plain copy and age, in one run on the
# same 1 GiB file: encryption and decryption each followed by sync (what the
# user waits for until the data is on the disk), best of three, with peak
# memory. The driver bench/cr2_bench.cpp does what the crypt library does:
# Argon2id password key at the default cost, then the data in pieces of
# 10 MiB, read and worked on in parts of 1 MiB; decryption writes a temporary sibling and renames it once verified.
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

# a value from the driver's report of the fastest run:
#   "kdf 0.6 s kdf-cpu 0.6 s data 1.2 s peak-data 31000 KiB peak-kdf 70000 KiB"
field() { awk -v k="$1" '{for(i=1;i<NF;i++) if($i==k) print $(i+1)}' best.err | tail -n 1; }
mib() { awk -v k="$1" 'BEGIN{printf "%.0f", k/1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN{print a-b}'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN{print (a>b)?a:b}'; }

# NAME TIME CPU PEAK_KIB BASE_TIME [AGE_TIME]
declare -a rows
row() {
  rows+=("$(printf '%-38s %7.2f s %7.2f s %7s MiB %8s %8s' "$1" "$2" "$3" "$(mib "$4")" \
    "$(ratio "$2" "$5")" "${6:+$(ratio "$2" "$6")}")")
}
run() {  # NAME SETUP COMMAND: best of three, then the row's values in $t $cpu $peak
  read -r t peak < <(best "$2" "$3")
  cpu=$(cat best.cpu)
}

run "cp" "rm -f copy.bin" "cp big.bin copy.bin && sync"
cp_t=$t; row "cp + sync" "$t" "$cpu" "$peak" "$cp_t"
run "age" "rm -f big.age" "age -r $recipient -o big.age big.bin && sync"
age_t=$t; row "age encrypt + sync" "$t" "$cpu" "$peak" "$cp_t" "$age_t"
run "age -d" "rm -f big.age.out" "age -d -i age.key -o big.age.out big.age && sync"
aged_t=$t; row "age decrypt + sync" "$t" "$cpu" "$peak" "$cp_t" "$aged_t"

for threads in 0 2; do
  label=$([ "$threads" = 0 ] && echo "" || echo ", crypto thread")
  run "enc" "rm -f big.cr2" "'$driver' encrypt big.bin big.cr2 pw --threads $threads && sync"
  kdf=$(field kdf); kdf_cpu=$(field kdf-cpu); enc_data=$(field data); enc_peak=$(field peak-data)
  kdf_peak=$(field peak-kdf)
  row ".cr2 encrypt + sync$label" "$t" "$cpu" "$(larger "$kdf_peak" "$enc_peak")" "$cp_t" "$age_t"
  row "  net of Argon2id" "$(minus "$t" "$kdf")" "$(minus "$cpu" "$kdf_cpu")" "$enc_peak" "$cp_t" "$age_t"
  run "dec" "rm -f big.out" "'$driver' decrypt big.cr2 big.out pw --threads $threads && sync"
  kdf=$(field kdf); kdf_cpu=$(field kdf-cpu); dec_data=$(field data); dec_peak=$(field peak-data)
  kdf_peak=$(field peak-kdf)
  cmp big.bin big.out
  row ".cr2 decrypt + sync$label" "$t" "$cpu" "$(larger "$kdf_peak" "$dec_peak")" "$cp_t" "$aged_t"
  row "  net of Argon2id" "$(minus "$t" "$kdf")" "$(minus "$cpu" "$kdf_cpu")" "$dec_peak" "$cp_t" "$aged_t"
  [ "$threads" = 0 ] && { data_enc=$enc_data; data_dec=$dec_data; }
done
run "unlock" ":" "'$driver' unlock big.cr2 pw"
unlock_kdf=$(field kdf); unlock_cpu=$(field kdf-cpu); unlock_peak=$peak

echo
echo "== 1 GiB, each followed by sync (best of three); ratios against cp + sync and against age"
echo "   (peak: with Argon2id on the .cr2 rows, of the data work alone on the 'net' rows)"
printf '%-38s %9s %9s %11s %8s %8s\n' "" "time" "CPU" "peak" "vs cp" "vs age"
printf '%s\n' "${rows[@]}"
echo
printf 'unlock (Argon2id t=10, m=64 MiB, p=1): %.3f s (%.3f s of processor time), peak %s MiB\n' \
  "$unlock_kdf" "$unlock_cpu" "$(mib "$unlock_peak")"
printf 'data work alone, before sync:          %.2f s encrypting, %.2f s decrypting\n' "$data_enc" "$data_dec"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "one thread of libgcrypt on this machine:"
"$driver" speed | sed 's/^/  /'
