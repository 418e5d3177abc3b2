#!/usr/bin/env bash
# Checks that every shipped program and library of a Windows build imports,
# by its normal import table, only libraries that Windows always takes from
# System32: the KnownDLLs (and ntdll/kernelbase). Any other library would be
# looked for in the program's folder first, where a planted copy would run
# with the program's rights. Such libraries must be delay-loaded instead
# (cmake/DelayLoad.cmake); delay imports are not checked here.
#
#   scripts/check_imports.sh BUILD_DIR
#
# Prints each binary's normal imports and each offender; exits 1 on an
# offender or a missing binary, 0 otherwise.
set -euo pipefail

build=${1:?usage: check_imports.sh BUILD_DIR}
bin=$build/bin

# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs (Windows 10),
# plus ntdll and kernelbase, which every process has loaded from System32.
allowed="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi
user32 wldap32 ws2_32 ntdll kernelbase"
# Justified exceptions, one a line as "name  reason". None at present.
exceptions=""

# The objdump of the build's own toolchain (64- or 32-bit).
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
triple=$(sed -n 's/^set(AMBREL_MINGW_TRIPLE \([^)]*\)).*/\1/p' "$toolchain")
objdump=$triple-objdump
command -v "$objdump" >/dev/null || { echo "check_imports: no objdump for '$triple'" >&2; exit 1; }

# The shipped binaries; each pattern must match one file.
patterns=(Ambrel.exe AmbrelSetup.exe 'AmbrelSer*.exe' ambrel-cli.exe ambrel-crypt.exe
          'KVRPDlg*.dll' KVRPSkin.dll 'KVRPCpr32*.dll' 'KVRPCrypt*.dll' 'AmbrelShell*.dll')

is_allowed() {
  local name=${1,,}
  name=${name%.dll}
  [[ " ${allowed//$'\n'/ } " == *" $name "* ]] && return 0
  grep -qiE "^$name[[:space:]]" <<<"$exceptions"
}

# The names of the normal import table: the "DLL Name:" lines of objdump's
# "The Import Tables" section, up to the next section.
normal_imports() {
  "$objdump" -p "$1" | awk '/^The / { inside = /^The Import Tables/ } /DLL Name:/ && inside { print $3 }'
}

failed=0
shopt -s nocaseglob nullglob
for pattern in "${patterns[@]}"; do
  files=("$bin"/$pattern)
  if ((${#files[@]} != 1)) || [[ ! -f ${files[0]} ]]; then
    echo "MISSING: $pattern in $bin (needs exactly one such file)"
    failed=1
    continue
  fi
  file=${files[0]}
  imports=$(normal_imports "$file" | sort -fu | tr '\n' ' ')
  echo "$(basename "$file"): $imports"
  for dll in $imports; do
    if ! is_allowed "$dll"; then
      echo "  NOT ALLOWED: $dll is no KnownDLL: delay-load it (cmake/DelayLoad.cmake) or justify it here"
      failed=1
    fi
  done
done
((failed == 0)) && echo "check_imports: only KnownDLLs in the normal import tables"
exit $failed
