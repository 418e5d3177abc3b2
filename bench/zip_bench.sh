#!/usr/bin/env bash
# Zipping and unzipping a 1 GiB tree of mixed files through the zip layer
# (zip_tool.exe under Wine) against Info-ZIP's zip and unzip, in one run on the
# same files: `zip -6 -r` against the layer at level 6, `unzip` against the
# layer unpacking that same Info-ZIP archive. Each time is the best of three
# runs, the peers taking turns.
# Memory: the layer's peak private bytes as Windows counts them (zip_tool
# prints them), Info-ZIP's peak resident set.
#   bench/zip_bench.sh [BUILD_DIR] [WORK_DIR]
# BUILD_DIR is a Windows build (default build/win64) with zip_tool built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/win64}" && pwd)"
tool="$build/bin/zip_tool.exe"
[ -f "$tool" ] && [ -f "$build/bin/KVRPCpr32X64.DLL" -o -f "$build/bin/KVRPCpr32.dll" ] ||
  { echo "missing $tool or the compression library: build zip_tool first" >&2; exit 1; }
prefix="$build/bench-wineprefix"
work=${2:-$(mktemp -d)}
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
row() { printf '%-28s %8.2f s %7.0f MiB %8s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')" "$4"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }

wine_tool="'$root/scripts/wine-exec.sh' '$prefix' '$tool'"
# The peers take turns, so that a change of the machine's load meets both.
iz="999999 0" lz="999999 0" iu="999999 0" lu="999999 0"
for _ in 1 2 3; do
  iz=$(better "$iz" "$(measure "rm -f infozip.zip" "zip -q -6 -r infozip.zip tree")")
  lz=$(better "$lz" "$(measure "rm -f layer.zip" "$wine_tool zip '$(win "$work")' '$(win "$work/layer.zip")' 6 '$(win "$work/tree")'")")
done
for _ in 1 2 3; do
  iu=$(better "$iu" "$(measure "rm -rf out-infozip; mkdir out-infozip" "cd out-infozip && unzip -q ../infozip.zip")")
  lu=$(better "$lu" "$(measure "rm -rf out-layer; mkdir out-layer" "$wine_tool unzip '$(win "$work/infozip.zip")' '$(win "$work/out-layer")'")")
done
read -r iz_t iz_m <<<"$iz"
read -r lz_t lz_m <<<"$lz"
read -r iu_t iu_m <<<"$iu"
read -r lu_t lu_m <<<"$lu"
diff -r tree out-layer/tree
unzip -tq layer.zip >/dev/null

echo
echo "== 1 GiB mixed tree ($(find tree -type f | wc -l) files), level 6"
row "Info-ZIP zip -6 -r" "$iz_t" "$iz_m" "1.00x"
row "zip layer, level 6" "$lz_t" "$lz_m" "$(ratio "$lz_t" "$iz_t")"
row "Info-ZIP unzip" "$iu_t" "$iu_m" "1.00x"
row "zip layer unzip" "$lu_t" "$lu_m" "$(ratio "$lu_t" "$iu_t")"
printf 'archive size: Info-ZIP %d MiB, zip layer %d MiB\n' "$(($(stat -c %s infozip.zip) >> 20))" \
  "$(($(stat -c %s layer.zip) >> 20))"
