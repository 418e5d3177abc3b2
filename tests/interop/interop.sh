#!/usr/bin/env bash
# A box made by the Windows programs (under Wine) opens with the native
# ambrel-cli, and a box made by ambrel-cli opens in the Windows programs.
# interop.sh HOST_CLI WINE_EXEC PREFIX WINDOWS_TOOL
set -euo pipefail
cli=$1 wine_exec=$2 prefix=$3 tool=$4
if [ ! -x "$cli" ]; then
  echo "skipped: no native ambrel-cli at $cli (build the host preset first)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
printf 'Interop-Correct-Horse-42\n' > "$work/pw"
head -c 200000 /dev/urandom > "$work/Grüße Ω.bin"

# Windows makes the box, Linux reads it.
"$wine_exec" "$prefix" "$tool" make "$(win "$work/winbox")" "$(win "$work/pw")" "$(win "$work/Grüße Ω.bin")"
"$cli" extract "$work/winbox" "$work/out1" --password-file "$work/pw"
cmp "$work/Grüße Ω.bin" "$work/out1/Grüße Ω.bin"
"$cli" verify "$work/winbox" --password-file "$work/pw"
# ls shows the plain size, read from the layout without the password.
"$cli" ls "$work/winbox" | grep -qx ' *200000  Grüße Ω.bin'

# Linux makes the box, Windows reads it.
"$cli" init "$work/linbox" --password-file "$work/pw"
"$cli" add "$work/linbox" "$work/Grüße Ω.bin" --password-file "$work/pw"  # into AUTOCRYPT
"$wine_exec" "$prefix" "$tool" read "$(win "$work/linbox")" "$(win "$work/pw")" "AUTOCRYPT\\Grüße Ω.bin" \
  "$(win "$work/out2.bin")"
cmp "$work/Grüße Ω.bin" "$work/out2.bin"
echo "interop: both directions agree"
