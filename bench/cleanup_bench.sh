#!/usr/bin/env bash
# Clean-up speed: `ambrel-crypt cleanup` (the crypt library of the win64 build
# under Wine) on a tree of small files at the drive wipe levels 0, 1 and 3,
# against `rm -rf` and `shred -n LEVEL -u` (coreutils, one process for all
# files) on the same tree, best of three. A wipe flushes each file to the disk
# before it goes, so the disk's flush time sets the pace: shred is the peer
# that does the same.
#   bench/cleanup_bench.sh [FILES] [BUILD_DIR]   (default: 1000 files of 4 KiB, build/win64)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
files=${1:-1000}
build=$(realpath "${2:-build/win64}")
tool=$build/bin/ambrel-crypt.exe
[ -x "$tool" ] || { echo "build ambrel-crypt first: cmake --build $build --target ambrel-crypt" >&2; exit 1; }

prefix=$build/wineprefix
scripts/wine-start.sh "$prefix" >/dev/null
source scripts/wine-env.sh "$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"; wine reg delete "HKCU\\software\\ostrel\\AMBREL\\CRYPT" /v DRIVEWIPELEVEL /f >/dev/null 2>&1 || true' EXIT
cd "$work"

# The tree: half the files in the folder, half in a sub-folder with a Unicode name.
make_tree() {
  rm -rf tree
  mkdir -p "tree/Übersicht Ω"
  head -c $((files * 4096)) /dev/urandom > pool
  split -b 4096 -a 6 -d pool tree/f
  find tree -maxdepth 1 -type f -name 'f*[13579]' -exec mv -t "tree/Übersicht Ω" {} +
  rm pool
}
set_level() { wine reg add "HKCU\\software\\ostrel\\AMBREL\\CRYPT" /v DRIVEWIPELEVEL /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2fx", a/b}'; }
rate() { awk -v n="$files" -v t="$1" 'BEGIN{printf "%.0f", n/t}'; }

read -r rm_t _ < <(best make_tree "rm -rf tree")
declare -a rows
for level in 0 1 3; do
  set_level "$level"
  read -r t _ < <(best make_tree "wine '$tool' cleanup 'Z:$(pwd | tr / '\\\\')\\\\tree' && [ -z \"\$(find tree -type f)\" ]")
  if [ "$level" = 0 ]; then
    peer=rm; peer_t=$rm_t
  else
    peer="shred -n $level -u"
    read -r peer_t _ < <(best make_tree "find tree -type f -exec shred -n $level -u {} +")
  fi
  rows+=("$(printf 'level %d  %8.2f s  %6s files/s   %-14s %8.2f s  %8s' "$level" "$t" "$(rate "$t")" "$peer" \
    "$peer_t" "$(ratio "$t" "$peer_t")")")
done
echo "== clean-up of $files files of 4 KiB in two folders (best of three)"
printf '%-8s %10s %14s   %-14s %10s  %8s\n' "" "ambrel" "" "peer" "" "vs peer"
printf '%s\n' "${rows[@]}"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
