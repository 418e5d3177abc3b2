#!/usr/bin/env bash
# Zipping and unzipping a 1 GiB tree of mixed files through the zip layer
# (zip_tool.exe under Wine) against Info-ZIP's zip and unzip, in one run on the
# same files: `zip -6 -r` against the layer at level 6, `unzip` against the
# layer unpacking that same Info-ZIP archive. Each time is the best of three
# runs, the peers taking turns. The layer flushes a new archive to the disk
# before it puts it in place (a crash leaves the old archive or the new one), so
# `zip` followed by `sync` is shown as well.
# Memory: the layer's peak private bytes as Windows counts them (zip_tool
# prints them), Info-ZIP's peak resident set.
#   bench/zip_bench.sh [BUILD_DIR...]
# Each BUILD_DIR is a Windows build (default build/win64) with zip_tool built;
# several (say one with -DAMBREL_ZLIB_FROM_SOURCE=ON) are measured in the same
# run. WORK_DIR=... keeps the data in that folder instead of a temporary one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -gt 0 ] || set -- "$root/build/win64"
builds=()
for build in "$@"; do
  build="$(cd "$build" && pwd)"
  [ -f "$build/bin/zip_tool.exe" ] && [ -f "$build/bin/KVRPCpr32X64.DLL" -o -f "$build/bin/KVRPCpr32.dll" ] ||
    { echo "missing zip_tool.exe or the compression library in $build: build zip_tool first" >&2; exit 1; }
  builds+=("$build")
done
prefix="${builds[0]}/bench-wineprefix"
work=${WORK_DIR:-$(mktemp -d)}
mkdir -p "$work"
"$root/scripts/wine-start.sh" "$prefix" >/dev/null
trap '"$root/scripts/wine-stop.sh" "$prefix" >/dev/null; rm -rf "$work"' EXIT
cd "$work"
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
export LC_ALL=C.UTF-8

echo "preparing a 1 GiB mixed tree in $work ..."
python3 - tree <<'EOF'
import os, random, sys
random.seed(42)
root = sys.argv[1]
words = [("".join(random.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(random.randint(2, 9))))
         for _ in range(5000)]
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(random.choice(words) for _ in range(random.randint(4, 14))) + "\n"
        out.append(line); n += len(line)
    return "".join(out).encode()[:size]
block = text(8 << 20)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(data)
total = 0
for i in range(40):                      # ~320 MiB of text, 8 MiB each
    write(f"{root}/documents/text{i:02}.txt", block[i:] + block[:i]); total += len(block)
for i in range(30):                      # ~300 MiB already compressed (random)
    write(f"{root}/media/photo{i:02}.jpg", os.urandom(10 << 20)); total += 10 << 20
for i in range(4000):                    # ~130 MiB of small files in 100 folders
    size = random.randint(1 << 10, 64 << 10)
    data = os.urandom(size // 2) + block[:size - size // 2]
    write(f"{root}/projects/p{i % 100:02}/f{i:04}.dat", data); total += size
half = block * 2
while total < (1 << 30):                 # the rest: half text, half random
    size = random.randint(1 << 20, 10 << 20)
    data = half[:size // 2] + os.urandom(size - size // 2)
    write(f"{root}/mixed/m{total:011}.bin", data); total += size
print(f"{total >> 20} MiB")
EOF
sync

source "$root/bench/lib.sh"
row() { printf '%-34s %8.2f s %7.0f MiB %8s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')" "$4"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
tool() { printf "'%s' '%s' '%s'" "$root/scripts/wine-exec.sh" "$prefix" "$1/bin/zip_tool.exe"; }

# The peers take turns, so that a change of the machine's load meets all of them.
iz="999999 0" izs="999999 0" iu="999999 0"
declare -A lz lu
for b in "${builds[@]}"; do lz[$b]="999999 0"; lu[$b]="999999 0"; done
for _ in 1 2 3; do
  iz=$(better "$iz" "$(measure "rm -f infozip.zip" "zip -q -6 -r infozip.zip tree")")
  izs=$(better "$izs" "$(measure "rm -f synced.zip" "zip -q -6 -r synced.zip tree && sync")")
  for b in "${builds[@]}"; do
    lz[$b]=$(better "${lz[$b]}" "$(measure "rm -f layer.zip" "$(tool "$b") zip '$(win "$work")' '$(win "$work/layer.zip")' 6 '$(win "$work/tree")'")")
  done
done
unzip -tq layer.zip >/dev/null
for _ in 1 2 3; do
  iu=$(better "$iu" "$(measure "rm -rf out-infozip; mkdir out-infozip" "cd out-infozip && unzip -q ../infozip.zip")")
  for b in "${builds[@]}"; do
    lu[$b]=$(better "${lu[$b]}" "$(measure "rm -rf out-layer; mkdir out-layer" "$(tool "$b") unzip '$(win "$work/infozip.zip")' '$(win "$work/out-layer")'")")
  done
done
diff -r tree out-layer/tree

read -r iz_t iz_m <<<"$iz"
read -r izs_t izs_m <<<"$izs"
read -r iu_t iu_m <<<"$iu"
echo
echo "== 1 GiB mixed tree ($(find tree -type f | wc -l) files), level 6"
row "Info-ZIP zip -6 -r" "$iz_t" "$iz_m" "1.00x"
row "Info-ZIP zip -6 -r, then sync" "$izs_t" "$izs_m" "$(ratio "$izs_t" "$iz_t")"
for b in "${builds[@]}"; do
  read -r t m <<<"${lz[$b]}"
  row "zip layer, level 6 ($(basename "$b"))" "$t" "$m" "$(ratio "$t" "$iz_t")"
done
row "Info-ZIP unzip" "$iu_t" "$iu_m" "1.00x"
for b in "${builds[@]}"; do
  read -r t m <<<"${lu[$b]}"
  row "zip layer unzip ($(basename "$b"))" "$t" "$m" "$(ratio "$t" "$iu_t")"
done
printf 'archive size: Info-ZIP %d MiB, zip layer %d MiB\n' "$(($(stat -c %s infozip.zip) >> 20))" \
  "$(($(stat -c %s layer.zip) >> 20))"
