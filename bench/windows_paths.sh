#!/usr/bin/env bash
# The Windows paths a user takes, under Wine, each against Wine's own copy
# (`cmd /c copy`, or `xcopy /e` for a tree) of the same data followed by a
# flush (`sync`), in one run:
#   - the box window's add of a 1 GiB file and of 1,000 small files, through
#     its commands object (windows_paths.exe, no person needed);
#   - open-and-write-back of a 100 MiB file (decrypted, changed by a program,
#     stored again) against two copies (out and back) and a flush;
#   - the watcher's 1,000 dropped files (service_latency.exe's burst);
#   - the unzip of 4,000 small files (the zip layer's zip_tool);
#   - the wipe of 1,000 files at level 1 (`ambrel-crypt cleanup`).
# Each time is the best of RUNS (default 3) runs, ours and the peer taking
# turns. The window's times are taken inside the program (the box's unlock is
# not counted); a peer's time is the whole `wine cmd` call less that of an
# empty one (Wine's start), plus its flush.
#   bench/windows_paths.sh [BUILD_DIR]    (default build/win64)
# WORK_DIR=... keeps the data in that folder instead of a temporary one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/win64}" && pwd)"
runs=${RUNS:-3}
cmake --build "$build" -j2 --target windows_paths fake_app zip_tool ambrel-crypt service_latency >/dev/null
prefix="$build/bench-wineprefix"
"$root/scripts/wine-start.sh" "$prefix" >/dev/null
source "$root/scripts/wine-env.sh" "$prefix"
work=${WORK_DIR:-$(mktemp -d)}
mkdir -p "$work"
cleanup() {
  wine reg delete "HKCU\\software\\ostrel\\AMBREL\\CRYPT" /v DRIVEWIPELEVEL /f >/dev/null 2>&1 || true
  "$root/scripts/wine-stop.sh" "$prefix" >/dev/null
  [ -n "${WORK_DIR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export LC_ALL=C.UTF-8
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
bin=$build/bin

# Seconds of a command line (wall clock).
wall() {
  local start end
  start=$(date +%s.%N)
  eval "$1" >run.out 2>&1 || { cat run.out >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.3f\n", b-a}'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN{print (a<b)?a:b}'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN{d=a-b; printf "%.3f\n", (d>0.001)?d:0.001}'; }
# The time a program printed as "seconds S".
printed() { tr -d '\r' <run.out | sed -n 's/^seconds //p' | tail -n 1; }

echo "preparing the data in $work ..."
mkdir -p data/small data/zipped
head -c 1G /dev/urandom >data/big.bin
head -c 100M /dev/urandom >data/doc.bin
head -c $((1000 * 4096)) /dev/urandom >pool
(cd data/small && split -b 4096 -a 4 -d ../../pool "f" && for f in f*; do mv "$f" "$f.dat"; done)
rm pool
python3 - data/zipped <<'EOF'
import os, random, sys
random.seed(29)
for i in range(4000):
    path = f"{sys.argv[1]}/tree/d{i % 40:02}/f{i:04}.txt"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(random.randint(512, 8192)))
EOF
(cd data/zipped && zip -q -r ../small4000.zip tree)
cp "$bin/fake_app.exe" edit.exe
sync

# Wine's start, taken off every peer's time.
wine_start=999
for _ in 1 2 3; do wine_start=$(min "$wine_start" "$(wall "wine cmd /c rem")"); done

peer() {  # COMMAND FROM TO: Wine's copy (a cmd command), then a flush
  rm -rf "$3"
  sync
  local t
  t=$(wall "wine cmd /c $1 '$(win "$2")' '$(win "$3")' && sync")
  minus "$t" "$wine_start"
}
peer_copy() { peer "copy /y" "$@"; }         # a file
peer_tree() { peer "xcopy /e /i /q /y" "$@"; }  # a tree
box_add() {  # PATH...: the window's add into a fresh box's data area
  rm -rf box
  local args=()
  for p in "$@"; do args+=("'$(win "$p")'"); done
  sync
  wall "wine '$bin/windows_paths.exe' '$(win "$work/box")' add ${args[*]}" >/dev/null
  printed
}
box_open() {  # NAME: the window's open in edit.exe of a stored file, stored back
  local before after t
  before=$(stat -c %s "box/Box/DATABOX/$1.amb")
  sync
  wall "wine '$bin/windows_paths.exe' '$(win "$work/box")' open '$1' '$(win "$work/edit.exe")'" >/dev/null
  t=$(printed)
  after=$(stat -c %s "box/Box/DATABOX/$1.amb")
  [ "$after" -gt "$before" ] || { echo "the change to $1 was not stored" >&2; return 1; }
  echo "$t"
}

declare -a rows
row() {  # NAME OURS PEER PEER_NAME [EXTRA]
  rows+=("$(printf '%-34s %8.2f s   %-22s %8.2f s   %6s  %s' "$1" "$2" "$4" "$3" \
    "$(awk -v a="$2" -v b="$3" 'BEGIN{printf "%.2fx", a/b}')" "${5:-}")")
}

# The window's add of 1 GiB, and of 1,000 small files.
ours=999 peer=999
for _ in $(seq "$runs"); do
  ours=$(min "$ours" "$(box_add "$work/data/big.bin")")
  peer=$(min "$peer" "$(peer_copy data/big.bin out.bin)")
done
row "window: add a 1 GiB file" "$ours" "$peer" "copy + flush"
ours=999 peer=999
for _ in $(seq "$runs"); do
  ours=$(min "$ours" "$(box_add "$work/data/small")")
  [ "$(find box/Box/DATABOX/small -name '*.amb' | wc -l)" = 1000 ] || { echo "the add lost files" >&2; exit 1; }
  peer=$(min "$peer" "$(peer_tree data/small out-small)")
done
row "window: add 1,000 files of 4 KiB" "$ours" "$peer" "xcopy /e + flush"

# Open-and-write-back of 100 MiB against two copies and a flush.
box_add "$work/data/doc.bin" >/dev/null
ours=999 peer=999
for _ in $(seq "$runs"); do
  ours=$(min "$ours" "$(box_open doc.bin)")
  a=$(peer_copy data/doc.bin out.bin)
  b=$(peer_copy out.bin back.bin)
  peer=$(min "$peer" "$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.3f", a+b}')")
done
row "window: open + write back 100 MiB" "$ours" "$peer" "2 copies + flushes"

# The watcher's burst of 1,000 small files (its own box and service).
ours=999
for _ in $(seq "$runs"); do
  wall "wine '$bin/service_latency.exe' 1 1000" >/dev/null
  t=$(tr -d '\r' <run.out | sed -n 's/^burst: 1000 of 1000 small files stored in \([0-9.]*\) s$/\1/p')
  [ -n "$t" ] || { cat run.out >&2; echo "the watcher did not store every file" >&2; exit 1; }
  ours=$(min "$ours" "$t")
done
row "watcher: 1,000 dropped files" "$ours" "$(peer_tree data/small out-small)" "xcopy /e + flush" "(target 5 s)"

# Unzip of 4,000 small files.
ours=999 peer=999
for _ in $(seq "$runs"); do
  rm -rf unzipped && mkdir unzipped && sync
  ours=$(min "$ours" "$(minus "$(wall "wine '$bin/zip_tool.exe' unzip '$(win "$work/data/small4000.zip")' '$(win "$work/unzipped")' && sync")" "$wine_start")")
  peer=$(min "$peer" "$(peer_tree data/zipped/tree out-tree)")
done
diff -r data/zipped/tree unzipped/tree
row "zip layer: unzip 4,000 files" "$ours" "$peer" "xcopy /e + flush"

# The wipe of 1,000 files at level 1.
wine reg add "HKCU\\software\\ostrel\\AMBREL\\CRYPT" /v DRIVEWIPELEVEL /t REG_DWORD /d 1 /f >/dev/null 2>&1
ours=999 peer=999
for _ in $(seq "$runs"); do
  rm -rf wipe && cp -r data/small wipe && sync
  ours=$(min "$ours" "$(minus "$(wall "wine '$bin/ambrel-crypt.exe' cleanup '$(win "$work/wipe")'")" "$wine_start")")
  [ -z "$(find wipe -type f)" ] || { echo "the wipe left files" >&2; exit 1; }
  peer=$(min "$peer" "$(peer_tree data/small out-small)")
done
row "cleanup: wipe 1,000 files, level 1" "$ours" "$peer" "xcopy /e + flush" \
  "($(awk -v t="$ours" 'BEGIN{printf "%.0f", 1000/t}') files/s, target 400)"

echo
echo "== Windows paths under Wine (best of $runs; Wine's start of ${wine_start} s taken off the peers and the whole-program rows)"
printf '%s\n' "${rows[@]}"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
