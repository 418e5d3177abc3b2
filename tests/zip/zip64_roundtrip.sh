#!/usr/bin/env bash
# A 4.5 GiB file (sparse, with random blocks before and after each 4 GiB
# boundary) through the zip layer and back, deflated and stored: the archive is
# Zip64 (Info-ZIP's `unzip -t` and Python read the full size, and the entry
# after it beyond 4 GiB), unpacks through the layer to the same bytes, and
# neither direction takes more than 64 MiB of memory. Takes minutes and needs
# about 10 GB of disk: run by hand or with
# -DAMBREL_SLOW_TESTS=ON, not in the ordinary test run.
# zip64_roundtrip.sh WINE_EXEC PREFIX ZIP_TOOL
set -euo pipefail
wine_exec=$1 prefix=$2 tool=$3
command -v unzip >/dev/null && command -v python3 >/dev/null || { echo "skipped: unzip/python3 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
limit=$((64 << 20))

mkdir "$work/src"
big="$work/src/big.bin"
size=$((4608 << 20))  # 4.5 GiB
truncate -s "$size" "$big"
for at_mib in 0 2047 4095 4096 4607; do
  head -c $((1 << 20)) /dev/urandom | dd of="$big" bs=1M seek="$at_mib" conv=notrunc status=none
done

peak() { tr -d '\r' | sed -n 's/^peak-memory-bytes //p'; }
printf 'the entry after the big one\n' > "$work/src/tail.txt"
# Level 1: a small archive holding an entry of 4.5 GiB. Level 0 (stored), the
# big entry followed by a small one: an archive of 4.5 GiB whose last entry
# and central directory lie beyond 4 GiB.
for level in 1 0; do
  echo "== level $level"
  paths=("$(win "$big")")
  [ "$level" -eq 0 ] && paths+=("$(win "$work/src/tail.txt")")
  zip_peak=$("$wine_exec" "$prefix" "$tool" zip "$(win "$work/src")" "$(win "$work/big.zip")" "$level" "${paths[@]}" | peak)
  echo "zip: $(stat -c %s "$work/big.zip") bytes, peak memory $((zip_peak >> 20)) MiB"
  unzip -tq "$work/big.zip"
  python3 - "$work/big.zip" "$size" "$level" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo("big.bin")
assert info.file_size == int(sys.argv[2]), info.file_size
print("python: big.bin declares", info.file_size, "bytes")
if sys.argv[3] == "0":
    tail = z.getinfo("tail.txt")
    assert tail.header_offset > 1 << 32, tail.header_offset
    assert z.read(tail) == b"the entry after the big one\n"
    print("python: tail.txt starts at", tail.header_offset)
PY
  mkdir "$work/out"
  unzip_peak=$("$wine_exec" "$prefix" "$tool" unzip "$(win "$work/big.zip")" "$(win "$work/out")" | peak)
  echo "unzip: peak memory $((unzip_peak >> 20)) MiB"
  cmp "$big" "$work/out/big.bin"
  [ "$level" -eq 1 ] || cmp "$work/src/tail.txt" "$work/out/tail.txt"
  rm -rf "$work/out" "$work/big.zip"
  if [ "$zip_peak" -ge "$limit" ] || [ "$unzip_peak" -ge "$limit" ]; then
    echo "more than 64 MiB of memory"
    exit 1
  fi
done
echo "zip64: 4.5 GiB round trips agree"
