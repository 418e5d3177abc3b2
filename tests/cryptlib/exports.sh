#!/usr/bin/env bash
# The export table of the crypt library file as objdump reads it: exactly these
# ordinals with these plain names, 5 to 10 empty, no other export.
# exports.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1 library=$2
expected='1 DllCanUnloadNow
2 DllAddRef
3 DllRelease
4 FLS_KVR_VERSION
11 LSDoCryptOperation
12 LSDoCleanUpOperation
13 LSDoSymmCrypt
14 OpenLSStatus
15 UpdateLSStatus
16 CloseLSStatus
17 LSAskYesNoAllReadOnly
18 LSAskYesNoAllFileExist
19 LSAskFileSaveAs
20 LSAskSelectDir
21 ShowSigInfo
22 LSGetCryptMenu'
table=$("$objdump" -p "$library")
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)/\1/p' <<< "$table")
# "[Ordinal/Name Pointer] Table" lists "[index] name", the ordinal being base + index.
named=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<< "$table" |
        sed -n "s/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\([A-Za-z_0-9@]*\)$/\1 \2/p" |
        awk -v base="$base" '{ print $1 + base, $2 }' | sort -n)
# Every address of the table has its name: no export by ordinal alone.
addresses=$(sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] +base\[[[:space:]]*\([0-9]*\)\].*Export RVA$/\1/p' <<< "$table" | sort -n)
if [ "$named" != "$expected" ]; then
  echo "exports of $library:"; echo "$named"; echo "expected:"; echo "$expected"; exit 1
fi
if [ "$addresses" != "$(cut -d' ' -f1 <<< "$expected")" ]; then
  echo "addresses of $library at ordinals:" $addresses; exit 1
fi
echo "$(basename "$library"): $(wc -l <<< "$named") exports at their ordinals, 5 to 10 empty"
