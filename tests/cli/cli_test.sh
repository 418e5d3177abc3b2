#!/usr/bin/env bash
# ambrel-cli: where `add` stores (the watch folder the window selects first,
# the root only when asked, never outside the data area) and the tree `ls`
# prints without a folder.
# cli_test.sh AMBREL_CLI
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
box=$work/box data=$work/box/DATABOX
printf 'Cli-Correct-Horse-42\n' >"$work/pw"
printf 'note' >"$work/note.txt"
printf 'root!' >"$work/root.txt"
mkdir -p "$work/Fotos Ω/2024"
printf 'picture' >"$work/Fotos Ω/2024/dune.png"
fail() { echo "FAILED: $*" >&2; exit 1; }
"$cli" init "$box" --password-file "$work/pw" 2>/dev/null

# Without --into: the watch folder, and the tool says so.
"$cli" add "$box" "$work/note.txt" "$work/Fotos Ω" --password-file "$work/pw" 2>"$work/err"
[ -f "$data/AUTOCRYPT/note.txt.amb" ] || fail "add without --into: not in AUTOCRYPT"
[ -f "$data/AUTOCRYPT/Fotos Ω/2024/dune.png.amb" ] || fail "a folder keeps its tree below AUTOCRYPT"
grep -q "stored in the box's folder AUTOCRYPT" "$work/err" || fail "add does not say where it stored"
! grep -q warning "$work/err" || fail "a warning without --into /"

# --into /: the root, with a warning; --into DIR: that folder, without one.
"$cli" add "$box" "$work/root.txt" --into / --password-file "$work/pw" 2>"$work/err"
[ -f "$data/root.txt.amb" ] || fail "--into / is not the root"
grep -q "warning: .*root.*not show" "$work/err" || fail "--into / without its warning"
"$cli" add "$box" "$work/note.txt" --into Projects/Q1 --password-file "$work/pw" 2>"$work/err"
[ -f "$data/Projects/Q1/note.txt.amb" ] || fail "--into DIR"
! grep -q warning "$work/err" || fail "a warning for --into DIR"

# Folders that would leave the data area are refused before any password is read.
for into in .. ../outside /tmp Projects/../../x; do
  set +e
  "$cli" add "$box" "$work/note.txt" --into "$into" </dev/null >/dev/null 2>&1
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "--into $into: exit code $rc, not 2"
done
[ ! -e "$work/outside" ] && [ ! -e "$work/x" ] || fail "a folder outside the box was made"

# ls without DIR: the whole data area as a tree, plain sizes, in name order.
"$cli" ls "$box" >"$work/tree"
cat >"$work/expected" <<'TREE'
              AUTOCRYPT/
                Fotos Ω/
                  2024/
           7        dune.png
           4    note.txt
              Projects/
                Q1/
           4      note.txt
           5  root.txt
TREE
diff "$work/expected" "$work/tree" || fail "ls BOX"
# ls with DIR: the stored files below it, by their path in the box.
"$cli" ls "$box" Projects >"$work/flat"
printf '%12s  %s\n' 4 Projects/Q1/note.txt | diff - "$work/flat" || fail "ls BOX DIR"
echo "cli: add stores where the window looks, ls shows the tree"
