#!/usr/bin/env bash
# Zip archives cross both ways between our compression library (through the
# zip layer, under Wine) and Info-ZIP zip/unzip and Python's zipfile:
#  - archives the layer writes (deflate and stored) test clean with `unzip -t`
#    and Python, list the expected UTF-8 names and unpack to the same bytes;
#  - archives Info-ZIP writes (deflate and stored, Unicode names, an empty
#    folder, a 0-byte file) and one Python writes unpack through the layer
#    byte for byte;
#  - an entry whose path leads through a linked folder of the target (a Unix
#    symbolic link, which Wine shows as one) is refused and the rest unpacked.
# interop.sh WINE_EXEC PREFIX ZIP_TOOL
set -euo pipefail
wine_exec=$1 prefix=$2 tool=$3
for peer in zip unzip python3; do
  command -v "$peer" >/dev/null || { echo "skipped: $peer is not installed"; exit 77; }
done
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
layer() { "$wine_exec" "$prefix" "$tool" "$@" >/dev/null; }

# A tree with Unicode names, nesting, an empty folder, text and random data.
src="$work/src/tree"
mkdir -p "$src/Grüße Ω/näme 😀" "$src/empty folder" "$src/a/b/c"
printf 'plain text\r\n' > "$src/plain.txt"
head -c 3000000 /dev/urandom > "$src/random.bin"
python3 -c 'print("compressible line\n" * 110000, end="")' > "$src/a/b/c/lines.txt"
printf 'unicode' > "$src/Grüße Ω/näme 😀/datei ü.txt"

echo "== the layer writes, the peers read"
for level in 6 0; do
  zipfile="$work/layer$level.zip"
  layer zip "$(win "$work/src")" "$(win "$zipfile")" "$level" "$(win "$src")"
  unzip -tq "$zipfile"
  mkdir "$work/unzipped$level"
  (cd "$work/unzipped$level" && unzip -q "$zipfile")
  diff -r "$src" "$work/unzipped$level/tree"
  python3 - "$zipfile" "$level" "$work/src" <<'EOF'
import os, sys, zipfile
path, level, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None, "a damaged entry"
    names = set(z.namelist())
    expected = set()
    for folder, dirs, files in os.walk(os.path.join(root, "tree")):
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        expected.add(rel + "/")
        expected.update(rel + "/" + f for f in files)
    assert names == expected, (sorted(names ^ expected))
    for info in z.infolist():
        if info.is_dir():
            continue
        want = zipfile.ZIP_DEFLATED if level else zipfile.ZIP_STORED
        assert info.compress_type == want, (info.filename, info.compress_type)
        if any(ord(c) > 127 for c in info.filename):
            assert info.flag_bits & 0x800, ("no UTF-8 flag", info.filename)
        with open(os.path.join(root, info.filename), "rb") as f:
            assert z.read(info) == f.read(), info.filename
print("python: %d entries agree" % len(names))
EOF
done

echo "== the peers write, the layer reads"
: > "$src/zero.bin"
(cd "$work/src" && zip -qr -6 "$work/infozip6.zip" tree && zip -qr -0 "$work/infozip0.zip" tree)
python3 - "$work/src" "$work/python.zip" <<'EOF'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk(os.path.join(root, "tree")):
        z.write(folder, os.path.relpath(folder, root))
        for f in files:
            z.write(os.path.join(folder, f), os.path.relpath(os.path.join(folder, f), root))
EOF
for made in infozip6 infozip0 python; do
  out="$work/layer-$made"
  mkdir "$out"
  layer unzip "$(win "$work/$made.zip")" "$(win "$out")"
  diff -r "$src" "$out/tree"
  [ -f "$out/tree/zero.bin" ] && [ ! -s "$out/tree/zero.bin" ] && [ -d "$out/tree/empty folder" ]
  echo "$made: unpacked byte for byte"
done
echo "== a linked folder in the target is not followed"
mkdir -p "$work/outside" "$work/linked"
ln -s "$work/outside" "$work/linked/link"
python3 - "$work/through-link.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("link/planted.txt", "must not land outside")
    z.writestr("fine.txt", "fine")
EOF
if "$wine_exec" "$prefix" "$tool" unzip "$(win "$work/through-link.zip")" "$(win "$work/linked")" >/dev/null 2>&1; then
  echo "an entry through a linked folder was unpacked"
  exit 1
fi
[ ! -e "$work/outside/planted.txt" ] && [ "$(cat "$work/linked/fine.txt")" = fine ]
echo "linked folder: refused, the rest unpacked"
echo "zip interop: both directions agree"
