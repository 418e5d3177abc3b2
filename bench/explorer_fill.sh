#!/usr/bin/env bash
# Fill time of the explorer's file list for a folder of stored files under Wine.
#   bench/explorer_fill.sh [BUILD_DIR] [COUNT]
# BUILD_DIR is a configured Windows build (default build/win64); explorer_fill.exe is built;
# COUNT empty "*.amb" files (default 100,000) are created in a temporary folder
# inside the benchmark's own Wine prefix and removed afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/win64}" && pwd)"
count="${2:-100000}"
prefix="$build/bench-wineprefix"
exe="$build/bin/explorer_fill.exe"
cmake --build "$build" --target explorer_fill -j2 >/dev/null

"$root/scripts/wine-start.sh" "$prefix" >/dev/null
data="$prefix/drive_c/ambrel-bench/DATABOX"
trap '"$root/scripts/wine-stop.sh" "$prefix"; rm -rf "$prefix/drive_c/ambrel-bench"' EXIT
rm -rf "$prefix/drive_c/ambrel-bench"
mkdir -p "$data/Stored"
# Plain names of a few types, as a box holds them.
(cd "$data/Stored" && seq 1 "$count" | awk '{
  split("doc pdf txt xlsx jpg", ext, " "); printf "file-%06d.%s.amb\n", $1, ext[$1 % 5 + 1] }' |
  xargs touch)
echo "explorer_fill: $count stored files"
"$root/scripts/wine-exec.sh" "$prefix" "$exe" 'C:\ambrel-bench\DATABOX'
