#!/usr/bin/env bash
# ambrel-crypt from a plain console: its help, wipes, clean-ups, and the
# audit log that verifies and names the line a changed byte is in.
# ambrel_crypt.sh WINE_EXEC PREFIX AMBREL_CRYPT
set -euo pipefail
wine_exec=$1 prefix=$2 tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
run() { "$wine_exec" "$prefix" "$tool" "$@" 2> >(tr -d '\r' >> "$work/stderr") | tr -d '\r'; }
fail() { echo "ambrel_crypt: $*" >&2; cat "$work/stderr" >&2 || true; exit 1; }

# --help lists every operation with its menu command.
help=$(run --help)
grep -q 'encrypt-password *22' <<< "$help" || fail "--help lacks encrypt-password 22"
grep -q 'wipe *1 ' <<< "$help" || fail "--help lacks wipe 1"
grep -q 'verify-detached-open *109' <<< "$help" || fail "--help lacks 109"
set +e
run --no-such-option > /dev/null; [ $? -eq 2 ] || fail "a wrong option is no usage error"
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

# The audit log verifies; one changed byte is named by its line.
out=$(run verify-log) || fail "verify-log: $out"
grep -q 'intact' <<< "$out" || fail "verify-log said: $out"
log=$(find "$prefix/drive_c/users" -name EXPPLUGIN.LOG | head -n 1)
[ -n "$log" ] || fail "no EXPPLUGIN.LOG"
grep -q "start cleanup on '.*tmp' with wipelevel '1'! | STATUS: 1" "$log" || fail "no clean-up line in the log"
grep -q "wipe file '.*Grüße wipe.txt' with level '[1-9]'! | STATUS: 1" "$log" || fail "no wipe line in the log"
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
echo "ambrel_crypt: help, wipe, cleanup and verify-log behave"
