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

# The recovery key: made on demand and printed as BitLocker writes it; with it
# a forgotten password is replaced, and every stored file still opens. A new
# recovery key replaces the old one; a mistyped group is named; a refused try
# leaves the key file as it was.
expect_rc() {  # expect_rc RC DESCRIPTION COMMAND...
  local want=$1 what=$2 rc
  shift 2
  set +e
  "$@" </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" = "$want" ] || fail "$what: exit code $rc, not $want ($(cat "$work/err"))"
}
keyfile=$box/KEYBOX/Ambrel.imk
"$cli" recovery-key "$box" --password-file "$work/pw" >"$work/first" 2>/dev/null
grep -qE '^([0-9]{6}-){7}[0-9]{6}$' "$work/first" || fail "recovery-key prints eight groups of six digits"
"$cli" recovery-key "$box" --password-file "$work/pw" >"$work/second" 2>/dev/null
printf 'Forgotten-Then-Found-58\n' >"$work/newpw"
before=$(md5sum <"$keyfile")
{ cat "$work/first"; cat "$work/newpw"; } >"$work/answers"
expect_rc 3 "the replaced recovery key" "$cli" recover "$box" --password-file "$work/answers"
# One digit of the second group changed.
awk '{ printf "%s%d%s\n", substr($0, 1, 7), (substr($0, 8, 1) + 1) % 10, substr($0, 9) }' "$work/second" >"$work/typo"
{ cat "$work/typo"; cat "$work/newpw"; } >"$work/answers"
expect_rc 3 "a mistyped recovery key" "$cli" recover "$box" --password-file "$work/answers"
grep -q "group 2 of the recovery key is mistyped" "$work/err" || fail "the mistyped group is not named"
[ "$(md5sum <"$keyfile")" = "$before" ] || fail "a refused recovery changed the key file"
{ cat "$work/second"; cat "$work/newpw"; } >"$work/answers"
"$cli" recover "$box" --password-file "$work/answers" 2>/dev/null || fail "recover with the recovery key"
expect_rc 3 "the forgotten password after recovery" "$cli" verify "$box" --password-file "$work/pw"
"$cli" verify "$box" --password-file "$work/newpw" >/dev/null 2>&1 || fail "stored files after recovery"

# Killed at any moment while it replaces the recovery key, the key file is the
# old or the new one, and the password opens it.
for delay in 0.1 0.5 0.9 1.3; do
  old=$(md5sum <"$keyfile")
  "$cli" recovery-key "$box" --password-file "$work/newpw" >"$work/killed" 2>/dev/null &
  sleep "$delay"
  kill -9 $! 2>/dev/null || true
  wait $! 2>/dev/null || true
  now=$(md5sum <"$keyfile")
  if [ "$now" != "$old" ]; then
    grep -q '<K_SLOT_' "$keyfile" || fail "killed after $delay s: the key file is neither old nor new"
  fi
  "$cli" verify "$box" --password-file "$work/newpw" >/dev/null 2>&1 ||
    fail "killed after $delay s: the password no longer opens the box"
done
echo "cli: recovery key made, replaced, used; a kill leaves the old or the new key file"

# Storing a tree over its stored files, killed at any moment: every stored file
# still opens and holds its old or its new content (each batch of files is
# finished, flushed, and only then renamed over the old ones). Rounds of
# 600 files (two batches) write new content each; the kills fall right
# as the first files are renamed, and a quarter and half into the rest of a round.
tree=$work/src
mkdir -p "$tree/a" "$tree/b"
round() {  # round N: the tree's files with content of round N
  for i in $(seq 1 300); do
    printf 'round %s of a/%s\n' "$1" "$i" >"$tree/a/f$i.txt"
    printf 'round %s of b/%s\n' "$1" "$i" >"$tree/b/f$i.txt"
  done
}
snapshot() {  # the stored tree's content as "path:content" lines
  rm -rf "$work/snap"
  "$cli" extract "$box" "$work/snap" Kill --password-file "$work/newpw" >/dev/null 2>"$work/err" ||
    fail "$1: a stored file no longer opens ($(head -n 3 "$work/err"))"
  (cd "$work/snap" && grep -r . | sort)
}
round 0
"$cli" add "$box" "$tree" --into Kill --password-file "$work/newpw" 2>/dev/null
first_batch() {  # waits until the add started last has renamed its first batch
  for _ in $(seq 1 1500); do
    [ -s "$work/progress" ] && return 0
    sleep 0.02
  done
  fail "add never reported a stored file"
}
round 1
rm -f "$work/progress"
"$cli" add "$box" "$tree" --into Kill --password-file "$work/newpw" >/dev/null 2>"$work/progress" &
first_batch
started=$(date +%s.%N)
wait $!
rest=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN{print e-s}')
before=$(snapshot "round 1")
for n in 2 3 4; do
  round "$n"
  rm -f "$work/progress"
  "$cli" add "$box" "$tree" --into Kill --password-file "$work/newpw" >/dev/null 2>"$work/progress" &
  first_batch
  sleep "$(awk -v t="$rest" -v n="$n" 'BEGIN{print t*(n-2)/4}')"
  kill -9 $! 2>/dev/null || true
  wait $! 2>/dev/null || true
  after=$(snapshot "killed in round $n")
  [ "$(wc -l <<<"$after")" = 600 ] || fail "killed in round $n: stored files are missing"
  # Each file: the line it had before, or the new round's.
  stray=$(grep -v ":round $n of " <<<"$after" | grep -vxF -f <(printf '%s\n' "$before") || true)
  [ -z "$stray" ] || fail "killed in round $n: neither old nor new: $(head -n 1 <<<"$stray")"
  before=$after
done
echo "cli: a kill while storing a tree leaves every stored file old or new"
