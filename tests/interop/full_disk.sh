#!/usr/bin/env bash
# Storing into a box on a full disk fails with a clear message and leaves no
# partial file, both in ambrel-cli (native) and in the Windows programs (Wine).
# Needs root for a small tmpfs; skipped otherwise.
# full_disk.sh HOST_CLI WINE_EXEC PREFIX WINDOWS_TOOL
set -euo pipefail
cli=$1 wine_exec=$2 prefix=$3 tool=$4
if [ "$(id -u)" -ne 0 ] || [ ! -x "$cli" ]; then
  echo "skipped: needs root and the native ambrel-cli"
  exit 77
fi
work=$(mktemp -d)
disk="$work/disk"
mkdir -p "$disk"
mount -t tmpfs -o size=2m tmpfs "$disk" || { echo "skipped: cannot mount a tmpfs"; exit 77; }
trap 'umount "$disk"; rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
printf 'FullDisk-Correct-Horse-42\n' > "$work/pw"
head -c 5000000 /dev/urandom > "$work/big.bin"
cp "$work/big.bin" "$work/big.orig"

leftovers() { find "$1/DATABOX" -type f | grep -v '^$' || true; }

"$cli" init "$disk/linbox" --password-file "$work/pw"
if "$cli" add "$disk/linbox" "$work/big.bin" --password-file "$work/pw" 2>"$work/err"; then
  echo "ambrel-cli reported success on a full disk"; exit 1
fi
grep -qi "space" "$work/err" || { echo "unclear message:"; cat "$work/err"; exit 1; }
[ -z "$(leftovers "$disk/linbox")" ] || { echo "partial files left:"; leftovers "$disk/linbox"; exit 1; }

if "$wine_exec" "$prefix" "$tool" make "$(win "$disk/winbox")" "$(win "$work/pw")" "$(win "$work/big.bin")"; then
  echo "the Windows programs reported success on a full disk"; exit 1
fi
[ -z "$(leftovers "$disk/winbox")" ] || { echo "partial files left:"; leftovers "$disk/winbox"; exit 1; }
cmp "$work/big.bin" "$work/big.orig"
echo "full disk: refused cleanly on both sides"
