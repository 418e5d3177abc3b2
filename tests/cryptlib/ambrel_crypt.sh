#!/usr/bin/env bash
# ambrel-crypt from a plain console: its help, wipes, clean-ups, password files,
# compress and unzip, paste, duplicates and find, and the
# audit log that verifies, names the line a changed byte is in, and names the
# line where its chain restarted after its key was deleted.
# ambrel_crypt.sh WINE_EXEC PREFIX AMBREL_CRYPT
set -euo pipefail
wine_exec=$1 prefix=$2 tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
# stderr goes through a file, not a process substitution: a check right after
# a run must find what it wrote.
run() {
  local status=0
  "$wine_exec" "$prefix" "$tool" "$@" 2> "$work/stderr.last" | tr -d '\r' || status=$?
  tr -d '\r' < "$work/stderr.last" >> "$work/stderr"
  return $status
}
fail() { echo "ambrel_crypt: $*" >&2; cat "$work/stderr" >&2 || true; exit 1; }
# The audit log checks below need a log of this run's own: the crypt tests that
# ran before in this prefix leave lines under keys of their own.
find "$prefix/drive_c/users" -name EXPPLUGIN.LOG -delete 2>/dev/null || true
"$wine_exec" "$prefix" reg delete 'HKCU\software\ostrel\AMBREL\SECURELOG' /f > /dev/null 2>&1 || true

# --help lists every operation with its menu command.
help=$(run --help)
grep -q 'encrypt-password *22' <<< "$help" || fail "--help lacks encrypt-password 22"
grep -q 'wipe *1 ' <<< "$help" || fail "--help lacks wipe 1"
grep -q 'verify-detached-open *109' <<< "$help" || fail "--help lacks 109"
set +e
run --no-such-option > /dev/null; [ $? -eq 2 ] || fail "a wrong option is no usage error"
# Wrong command lines: each is a usage error that says what is wrong, and the
# first fault in command-line order is the one named.
while IFS='|' read -r args message; do
  read -ra words <<< "$args"
  run "${words[@]}" < /dev/null > /dev/null; status=$?
  [ $status -eq 2 ] || fail "'$args' is no usage error ($status)"
  grep -qF "ambrel-crypt: $message (ambrel-crypt --help" "$work/stderr.last" || fail "'$args' does not say: $message"
done <<'LINES'
wipe x --target|--target needs a folder
--extension|--extension needs an extension
--key-file|--key-file needs a file
--code|--code needs a menu command number
--code 12x wipe|--code needs a menu command number
--code x --bogus|--code needs a menu command number
--bogus --code x|unknown option --bogus
--code 5 --bogus|unknown option --bogus
--target --plain|no operation given
--plain --interactive|no operation given
LINES
set -e

# free-space: the free space of the small drive W: (scripts/small-drive.sh,
# when it could be mounted) is overwritten and no fill file stays; a path is
# no drive.
if [ -L "$prefix/dosdevices/w:" ]; then
  out=$(run free-space W:) || fail "free-space W:"
  grep -q 'bytes of free space overwritten' <<< "$out" || fail "free-space says nothing: $out"
  ls -A "$prefix/dosdevices/w:/" | grep -q AmbrelFreeSpaceWipe && fail "a fill folder stayed"
fi
set +e
run free-space 'C:\Windows' > /dev/null; [ $? -eq 2 ] || fail "free-space of a folder is no usage error"
set -e

# wipe: the files go at the wipe level (overwritten, renamed, removed), with
# no window; a file that is not there is named; a whole drive is refused.
mkdir -p "$work/wipe"
printf 'secret' > "$work/wipe/Grüße wipe.txt"
head -c 70000 /dev/urandom > "$work/wipe/other.bin"
printf 'stays' > "$work/wipe/stays.txt"
run wipe "$(win "$work/wipe/Grüße wipe.txt")" "$(win "$work/wipe/other.bin")" || fail "wipe of two files"
[ "$(ls -A "$work/wipe")" = "stays.txt" ] || fail "wipe left: $(ls -A "$work/wipe")"
set +e
run wipe "$(win "$work/wipe/gone.txt")"; status=$?
set -e
[ $status -eq 1 ] || fail "wipe of a missing file ended with $status"
grep -q 'gone.txt' "$work/stderr" || fail "wipe did not name the missing file"
set +e
run wipe 'C:\'; status=$?
set -e
[ $status -eq 1 ] || fail "wipe of a whole drive ended with $status"
grep -q 'wipe dialog' "$work/stderr" || fail "wipe of a drive did not say why"

# cleanup: a tree is wiped away, the folder stays; an empty folder is done at once.
mkdir -p "$work/tmp/sub/deeper Ω" "$work/empty"
for i in 1 2 3; do head -c 5000 /dev/urandom > "$work/tmp/file $i.bin"; done
head -c 700 /dev/urandom > "$work/tmp/sub/deeper Ω/inner.doc"
run cleanup "$(win "$work/tmp")" || fail "cleanup of a tree"
[ -d "$work/tmp" ] || fail "cleanup removed the folder itself"
[ -z "$(ls -A "$work/tmp")" ] || fail "cleanup left: $(ls -RA "$work/tmp")"
run cleanup "$(win "$work/empty")" || fail "cleanup of an empty folder"

# Password files: a folder encrypted with a password (22) holds only ".cr2"
# files, and decrypting it (23) gives back every byte; a wrong password
# leaves no plain file.
mkdir -p "$work/pw/tree/sub Ω" "$work/pw/copy"
printf 'Grüße aus Köln' > "$work/pw/tree/Grüße.txt"
: > "$work/pw/tree/empty.txt"
head -c 10485761 /dev/urandom > "$work/pw/tree/sub Ω/big.bin"
cp -a "$work/pw/tree/." "$work/pw/copy/"
printf 'Lange Nacht 2026, sieben Brücken!\n' > "$work/pw/password"
printf 'not the password at all\n' > "$work/pw/wrong"
run encrypt-password "$(win "$work/pw/tree")" --password-file "$(win "$work/pw/password")" \
  || fail "encrypt-password of a folder"
listing=$(cd "$work/pw/tree" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./Grüße.txt.cr2 ./empty.txt.cr2 ./sub Ω/big.bin.cr2 " ] || fail "after encrypting: $listing"
set +e
run decrypt-password "$(win "$work/pw/tree")" --password-file "$(win "$work/pw/wrong")"; status=$?
set -e
[ $status -eq 1 ] || fail "a wrong password ended with $status"
grep -q 'Wrong password' "$work/stderr" || fail "a wrong password was not named"
[ "$(cd "$work/pw/tree" && find . -type f | sort | tr '\n' ' ')" = "$listing" ] || fail "a wrong password left files"
run decrypt-password "$(win "$work/pw/tree")" --password-file "$(win "$work/pw/password")" \
  || fail "decrypt-password of a folder"
# Each password file went once its plain file was whole (the removal setting's default).
[ -z "$(find "$work/pw/tree" -name '*.cr2')" ] || fail "decrypting left: $(find "$work/pw/tree" -name '*.cr2')"
diff -r "$work/pw/copy" "$work/pw/tree" || fail "decrypted files differ"
# decrypt-any takes a password file on the password path.
run encrypt-password "$(win "$work/pw/tree/Grüße.txt")" --password-file "$(win "$work/pw/password")" \
  || fail "encrypt-password of a file"
run decrypt-any "$(win "$work/pw/tree/Grüße.txt.cr2")" --password-file "$(win "$work/pw/password")" \
  || fail "decrypt-any of a password file"
cmp "$work/pw/copy/Grüße.txt" "$work/pw/tree/Grüße.txt" || fail "decrypt-any gave other bytes"
[ ! -e "$work/pw/tree/Grüße.txt.cr2" ] || fail "decrypt-any kept the password file"

# The keyed file crypt: a folder into stored files below a target and back.
head -c 32 /dev/urandom > "$work/pw/key"
run symm 111 "$(win "$work/pw/copy")" "$(win "$work/pw/sealed")" --key-file "$(win "$work/pw/key")" \
  --extension .amb || fail "symm 111 of a folder"
[ -f "$work/pw/sealed/sub Ω/big.bin.amb" ] || fail "symm 111 made: $(cd "$work/pw/sealed" && find .)"
run symm 112 "$(win "$work/pw/sealed")" "$(win "$work/pw/back")" --key-file "$(win "$work/pw/key")" \
  --extension .amb || fail "symm 112 of a folder"
diff -r "$work/pw/copy" "$work/pw/back" || fail "symm gave other files back"

# compress, then unzip: a tree goes into "{tree}.zip" beside it (its sources
# stay), which Info-ZIP tests clean; moved aside, the tree comes back equal
# from the zip, which then goes.
mkdir -p "$work/zip/tree Ω/sub/deeper" "$work/zip/tree Ω/empty"
printf 'a' > "$work/zip/tree Ω/a.txt"
head -c 300000 /dev/urandom > "$work/zip/tree Ω/sub/deeper/b.bin"
run compress "$(win "$work/zip/tree Ω")" || fail "compress of a tree"
[ -f "$work/zip/tree Ω.zip" ] || fail "compress left: $(ls -A "$work/zip")"
[ -f "$work/zip/tree Ω/a.txt" ] || fail "compress removed its sources"
unzip -tq "$work/zip/tree Ω.zip" > /dev/null || fail "the zip does not test clean"
# A script does not replace an archive: the question's default answer is no.
cp "$work/zip/tree Ω.zip" "$work/zip.before"
set +e
run compress "$(win "$work/zip/tree Ω")"; status=$?
set -e
[ $status -eq 3 ] || fail "compress onto an existing zip ended with $status"
cmp -s "$work/zip/tree Ω.zip" "$work/zip.before" || fail "compress changed the existing zip"
mv "$work/zip/tree Ω" "$work/zip/original"
run unzip "$(win "$work/zip/tree Ω.zip")" || fail "unzip of the zip"
diff -r "$work/zip/original" "$work/zip/tree Ω" || fail "the unzipped tree differs"
[ -d "$work/zip/tree Ω/empty" ] || fail "the empty folder was not unzipped"
[ ! -e "$work/zip/tree Ω.zip" ] || fail "unzip kept the zip"

# Zip, then encrypt with a password (24) gives one "{tree}.zip.cr2"; decrypting
# it with a password and unzipping (25) gives the tree back equal, and the
# plain zip goes.
mkdir -p "$work/zpw"
cp -a "$work/zip/original" "$work/zpw/tree"
run zip-encrypt-password "$(win "$work/zpw/tree")" --password-file "$(win "$work/pw/password")" \
  || fail "zip-encrypt-password of a tree"
[ -f "$work/zpw/tree.zip.cr2" ] || fail "zip-encrypt-password left: $(ls -A "$work/zpw")"
[ ! -e "$work/zpw/tree.zip" ] || fail "zip-encrypt-password left the plain zip"
rm -rf "$work/zpw/tree"
cp "$work/zpw/tree.zip.cr2" "$work/zpw/saved.cr2"
run decrypt-password-unzip "$(win "$work/zpw/tree.zip.cr2")" --password-file "$(win "$work/pw/password")" \
  || fail "decrypt-password-unzip"
diff -r "$work/zip/original" "$work/zpw/tree" || fail "the tree from 24 and 25 differs"
[ ! -e "$work/zpw/tree.zip" ] || fail "decrypt-password-unzip kept the plain zip"
[ ! -e "$work/zpw/tree.zip.cr2" ] || fail "decrypt-password-unzip kept the password file"
mv "$work/zpw/saved.cr2" "$work/zpw/tree.zip.cr2"
# With a target folder the zip is decrypted and unpacked there, and goes.
mkdir -p "$work/zpw/out"
run decrypt-password-unzip "$(win "$work/zpw/tree.zip.cr2")" --target "$(win "$work/zpw/out")" \
  --password-file "$(win "$work/pw/password")" || fail "decrypt-password-unzip into a target folder"
diff -r "$work/zip/original" "$work/zpw/out/tree" || fail "the tree unzipped into the target folder differs"
[ ! -e "$work/zpw/out/tree.zip" ] || fail "decrypt-password-unzip kept the plain zip in the target folder"

# paste-moved: a file and a folder moved into a folder, the sources gone;
# paste-mirror then makes the target folder's copy match its source.
mkdir -p "$work/paste/src/F Ω" "$work/paste/dst"
printf 'one' > "$work/paste/src/a.txt"
printf 'two' > "$work/paste/src/F Ω/b.txt"
run paste-moved "$(win "$work/paste/src/a.txt")" "$(win "$work/paste/src/F Ω")" --target "$(win "$work/paste/dst")" \
  || fail "paste-moved"
[ "$(cat "$work/paste/dst/a.txt")$(cat "$work/paste/dst/F Ω/b.txt")" = "onetwo" ] || fail "paste-moved lost content"
[ -z "$(ls -A "$work/paste/src")" ] || fail "paste-moved left: $(ls -RA "$work/paste/src")"
mkdir -p "$work/paste/src/F Ω"
printf 'three' > "$work/paste/src/F Ω/c.txt"
run paste-mirror "$(win "$work/paste/src/F Ω")" --target "$(win "$work/paste/dst")" || fail "paste-mirror"
[ "$(ls -A "$work/paste/dst/F Ω")" = "c.txt" ] || fail "paste-mirror left: $(ls -A "$work/paste/dst/F Ω")"
[ -f "$work/paste/src/F Ω/c.txt" ] || fail "paste-mirror took its source"

# duplicates: the groups of equal files as fdupes prints them (a path a line,
# a blank line after each group), nothing changed; find: the matches, one a line.
mkdir -p "$work/dup/a" "$work/dup/b Ω"
printf 'same words' > "$work/dup/a/one.txt"
printf 'same words' > "$work/dup/b Ω/two.txt"
printf 'same wordz' > "$work/dup/b Ω/other.txt"
: > "$work/dup/a/empty1"
: > "$work/dup/b Ω/empty2"
out=$(run duplicates "$(win "$work/dup")") || fail "duplicates"
dupdir=$(win "$work/dup")
expected=$(printf '%s\n%s\n\n%s\n%s' "$dupdir\a\empty1" "$dupdir\b Ω\empty2" "$dupdir\a\one.txt" "$dupdir\b Ω\two.txt")
[ "$out" = "$expected" ] || fail "duplicates printed: $out"
[ "$(find "$work/dup" -type f | wc -l)" -eq 5 ] || fail "duplicates changed files"
out=$(run find "$(win "$work/dup")" '*.TXT' --text 'WORDS') || fail "find"
[ "$(sort <<< "$out")" = "$(printf '%s\n%s' "$dupdir\a\one.txt" "$dupdir\b Ω\two.txt")" ] || fail "find printed: $out"
set +e
run duplicates "$(win "$work/dup/missing")" > /dev/null; status=$?
set -e
[ $status -eq 1 ] && grep -q 'not found' "$work/stderr.last" || fail "duplicates of a missing folder ended with $status"

# The audit log verifies; one changed byte is named by its line.
out=$(run verify-log) || fail "verify-log: $out"
grep -q 'intact' <<< "$out" || fail "verify-log said: $out"
log=$(find "$prefix/drive_c/users" -name EXPPLUGIN.LOG | head -n 1)
[ -n "$log" ] || fail "no EXPPLUGIN.LOG"
grep -q "start cleanup on '.*tmp' with wipelevel '1'! | STATUS: 1" "$log" || fail "no clean-up line in the log"
grep -q "wipe file '.*Grüße wipe.txt' with level '[1-9]'! | STATUS: 1" "$log" || fail "no wipe line in the log"
# Files are numbered against the files counted before (folders are not).
grep -q "zip file '.*b.bin' number '[12]' from '2'! | STATUS: 1" "$log" || fail "no zip line in the log"
grep -q "wipe sourcefile '.*a.txt' with level '[0-9]' after move and paste from clipboard! | STATUS: 1" "$log" \
  || fail "no paste wipe line in the log"
cp "$log" "$work/log.bak"
lines=$(wc -l < "$log")
line=$(( lines > 3 ? lines - 2 : lines ))
python3 - "$log" "$line" <<'PY'
import sys
path, line = sys.argv[1], int(sys.argv[2])
data = open(path, 'rb').read().split(b'\n')
text = bytearray(data[line - 1])
text[12] ^= 0x01
data[line - 1] = bytes(text)
open(path, 'wb').write(b'\n'.join(data))
PY
set +e
out=$(run verify-log)
status=$?
set -e
cp "$work/log.bak" "$log"
[ $status -eq 1 ] || fail "verify-log passed a changed log"
grep -q "line $line was changed" "$work/stderr" || fail "verify-log did not name line $line"

# The key deleted (anything running as the user can): the next line restarts
# the chain in the same file and says why, and verify-log names the restart.
lines=$(wc -l < "$log")
"$wine_exec" "$prefix" reg delete 'HKCU\software\ostrel\AMBREL\SECURELOG' /v 'KEY:EXPPLUGIN.LOG' /f \
  > /dev/null 2>&1 || fail "the log's key could not be deleted"
printf 'after' > "$work/after key.txt"
run wipe "$(win "$work/after key.txt")" || fail "wipe after the key was deleted"
grep -q "the chain was restarted: the log's key was missing" "$log" || fail "no restart note in the log"
set +e
out=$(run verify-log)
status=$?
set -e
[ $status -eq 1 ] || fail "verify-log passed a restarted log"
grep -q "the chain was restarted at line $((lines + 1)): the $lines lines before it were written with another key" \
  "$work/stderr.last" || fail "verify-log did not name the restart at line $((lines + 1)): $(cat "$work/stderr.last")"
# The next run in this prefix starts with a log of its own.
rm -f "$log"
"$wine_exec" "$prefix" reg delete 'HKCU\software\ostrel\AMBREL\SECURELOG' /f > /dev/null 2>&1 || true
echo "ambrel_crypt: help, wipe, cleanup, password files, compress, unzip, paste and verify-log behave"
