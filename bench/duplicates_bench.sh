#!/usr/bin/env bash
# The duplicate finder's engine (ambrel-crypt duplicates under Wine, and the
# same engine built natively: filescan_bench) against fdupes -r and jdupes -r
# (Debian packages, installed when missing) on the same tree, in one run:
# FILES files of TOTAL_MB MiB together (default 100,000 files, 2 GiB) with
# DUP_GROUPS groups of equal files (default 1,000: a file and one or
# two copies of it elsewhere), the rest of all sizes and different content,
# many of the same size. Each time is the best of three runs with the files in
# the page cache, the tools taking turns (round after round), so that a change
# of a shared machine's load meets all of them; the groups each tool prints are
# compared. Wine's floor is measured in the same rounds (scan_floor.exe: the
# files listed, and each file whose size is not unique opened, its first 4 KiB
# read and closed, on as many threads as the engine uses, nothing hashed): no
# Windows program under Wine finds the duplicates faster than that.
#   bench/duplicates_bench.sh [BUILD_DIR]     (default build/win64, ambrel-crypt built)
#   FILES=10000 TOTAL_MB=200 DUP_GROUPS=100 bench/duplicates_bench.sh   a smaller run
# WORK_DIR=... keeps the tree in that folder instead of a temporary one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/win64}" && pwd)"
files=${FILES:-100000} total_mb=${TOTAL_MB:-2048} groups=${DUP_GROUPS:-1000}
[ -f "$build/bin/ambrel-crypt.exe" ] || { echo "no ambrel-crypt.exe in $build/bin: build it first" >&2; exit 1; }
source "$root/bench/lib.sh"
(cd "$root" && bench_build filescan_bench)
cmake --build "$build" --target scan_floor -j2 >/dev/null
native="$root/build/bench/bin/filescan_bench"
for peer in fdupes jdupes; do
  if ! command -v $peer >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
    $SUDO apt-get install -y -q $peer >/dev/null || true
  fi
done
prefix="$build/bench-wineprefix"
work=${WORK_DIR:-$(mktemp -d)}
mkdir -p "$work"
"$root/scripts/wine-start.sh" "$prefix" >/dev/null
trap '"$root/scripts/wine-stop.sh" "$prefix" >/dev/null; [ -n "${WORK_DIR:-}" ] || rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8

if [ ! -f tree.done ]; then
  echo "preparing $files files, $total_mb MiB, $groups groups of equal files in $work ..."
  rm -rf tree
  python3 - tree "$files" "$total_mb" "$groups" <<'PY'
import os, random, sys
root, files, total, groups = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20, int(sys.argv[4])
random.seed(7)
mean = total // files
pool = os.urandom(1 << 22)
def content(i, size):
    # Different for every file: its number up front, then a slice of the pool.
    head = i.to_bytes(8, "little")
    need = max(0, size - 8)
    start = (i * 7919) % len(pool)
    body = pool[start:start + need]
    while len(body) < need: body += pool[: need - len(body)]
    return (head + body)[:size]
def path(i):
    return os.path.join(root, f"d{i % 97:02d}", f"s{(i // 97) % 31:02d}", f"file {i:06d}.bin")
copies, n, i = [], 0, 0
while n < files:
    size = max(1, int(random.expovariate(1 / mean)))
    # A third of the files share their size with the file before: same size,
    # other content, so that sizes alone decide little.
    if i and random.random() < 0.33: size = last
    last = size
    data = content(i, size)
    p = path(i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f: f.write(data)
    n += 1; i += 1
    if len(copies) < groups and i % max(1, files // (groups * 2 + groups)) == 0:
        for _ in range(random.choice((1, 2))):
            if n >= files: break
            q = os.path.join(root, "copies", f"c{len(copies) % 50:02d}", f"copy {n:06d} of {i - 1:06d}.bin")
            os.makedirs(os.path.dirname(q), exist_ok=True)
            with open(q, "wb") as f: f.write(data)
            n += 1
        copies.append(i - 1)
print(f"{n} files, {len(copies)} groups")
PY
  touch tree.done
fi
echo "tree: $(find tree -type f | wc -l) files, $(du -sm tree | cut -f1) MiB"

# Each tool's groups in one form: the paths of a group sorted on one line, the lines sorted.
normal() {
  python3 -c '
import re, sys
text = sys.stdin.read().replace("\r", "")
groups = []
for block in text.split("\n\n"):
    names = sorted(re.sub(r"^(.*[\\/])?tree[\\/]", "", l).replace("\\", "/") for l in block.split("\n") if l)
    if names: groups.append("|".join(names))
print("\n".join(sorted(groups)))'
}
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
ours="'$root/scripts/wine-exec.sh' '$prefix' '$build/bin/ambrel-crypt.exe' duplicates '$(win "$work/tree")'"

row() { printf '%-34s %8.2f s %7.0f MiB  %s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')" "$4"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
floor="'$root/scripts/wine-exec.sh' '$prefix' '$build/bin/scan_floor.exe'"
peers=()
for peer in fdupes jdupes; do
  if command -v $peer >/dev/null; then peers+=($peer); else echo "$peer: not installed, left out"; fi
done
declare -A cmd=([ours]="$ours > ours.txt" [native]="'$native' tree > native.txt"
  [walk]="$floor walk '$(win "$work/tree")'" [read]="$floor read '$(win "$work/tree")' > floor.txt")
for peer in "${peers[@]}"; do cmd[$peer]="$peer -q -r tree > $peer.txt 2>/dev/null"; done
order=(ours native walk read "${peers[@]}")
declare -A best_of
find tree -type f -exec cat {} + > /dev/null  # warm
for round in 1 2 3; do
  for tool in "${order[@]}"; do
    t=$(measure true "${cmd[$tool]}")
    best_of[$tool]=$(better "${best_of[$tool]:-999999 0}" "$t")
  done
done
for tool in ours native "${peers[@]}"; do normal < $tool.txt > $tool.groups; done
read -r t_ours m_ours <<< "${best_of[ours]}"
read -r t_native m_native <<< "${best_of[native]}"
read -r t_walk m_walk <<< "${best_of[walk]}"
read -r t_read m_read <<< "${best_of[read]}"
echo
echo "== duplicates in $(find tree -type f | wc -l) files (best of 3 rounds, warm cache, load $(cut -d' ' -f1-3 /proc/loadavg))"
row "ambrel-crypt (Wine)" "$t_ours" "$m_ours" "$(wc -l < ours.groups) groups; $(ratio "$t_ours" "$t_read") Wine's floor"
row "engine, native" "$t_native" "$m_native" "$(wc -l < native.groups) groups, $(cmp -s ours.groups native.groups && echo same || echo OTHER) groups"
row "Wine's floor: list only" "$t_walk" "$m_walk" ""
row "Wine's floor: list, open, read" "$t_read" "$m_read" "$(tr -d '\r' < floor.txt)"
for peer in "${peers[@]}"; do
  read -r t m <<< "${best_of[$peer]}"
  same=$(cmp -s ours.groups $peer.groups && echo "same groups" || echo "OTHER GROUPS")
  row "$peer -r" "$t" "$m" "$(wc -l < $peer.groups) groups, $same; ours $(ratio "$t_ours" "$t") its time, native $(ratio "$t_native" "$t"), Wine's floor $(ratio "$t_read" "$t")"
done
