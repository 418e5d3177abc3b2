#!/usr/bin/env bash
# The x64 package end to end, in a fresh Wine prefix of its own:
#   install (silent, logged): files, running service with a quoted image path,
#     file type, shell handler, per-user activation entry, uninstall entry;
#   a box with a stored file, made with the installed ambrel-cli;
#   upgrade to a package with the next version: one uninstall entry, the file
#     opens with the same password;
#   uninstall: program files, service and our registry entries gone, the box
#     and its key file untouched (and still open);
#   AMBREL_SERVICE_START=demand: the service installed to start on demand, not started;
#   AMBREL_BOX_ROOT: written for the programs, kept by an upgrade that names none,
#     removed with the rest, given anew by a later install.
#
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$(cd "${1:?usage: install_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build_dir=$(cd "${2:?usage: install_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
work=$build_dir/installer-test
prefix=$work/prefix
dist=$work/dist

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
fatal() { echo "FAILED: $*"; exit 1; }

# The packages: this version and the next (the same files, a bumped version).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
IFS=. read -r major minor build _ <<<"$version"
next=$major.$minor.$((build + 1)).0
rm -rf "$work"
mkdir -p "$dist"
AMBREL_DIST=$dist bash "$source_dir/scripts/package.sh" x64 >/dev/null
AMBREL_DIST=$dist AMBREL_VERSION=$next bash "$source_dir/scripts/package.sh" x64 >/dev/null
old_msi=$dist/Ambrel-$version-x64.msi
new_msi=$dist/Ambrel-$next-x64.msi
[ -f "$old_msi" ] && [ -f "$new_msi" ] || fatal "packages not built"

bash "$source_dir/scripts/wine-start.sh" "$prefix" >/dev/null
trap 'bash "$source_dir/scripts/wine-stop.sh" "$prefix" >/dev/null 2>&1 || true' EXIT
source "$source_dir/scripts/wine-env.sh" "$prefix"

installed="$prefix/drive_c/Program Files/Ambrel"
service_key='HKLM\System\CurrentControlSet\Services\Ambrel'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
handler_key='HKCR\CLSID\{29078DBB-DEC5-40AA-A8BB-D37D991B22F6}'
box='C:\AmbrelTest\Box'
box_unix=$prefix/drive_c/AmbrelTest/Box
password_file='C:\AmbrelTest\password.txt'

# The 64-bit registry view (Wine's "reg" alone shows the 32-bit one).
reg_value() { wine reg query "$1" ${2:+/v "$2"} /reg:64 2>/dev/null | tr -d '\r'; }
service_running() { wine sc query Ambrel 2>/dev/null | tr -d '\r' | grep -q RUNNING; }
no_key() { ! wine reg query "$1" /reg:64 >/dev/null 2>&1; }
no_value() { ! grep -q "$2" <(reg_value "$1" "$2"); }
# The uninstall entries named Ambrel, one "DisplayVersion" line each.
ambrel_entries() {
  wine reg query "$uninstall_key" /s /reg:64 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key=$0} /DisplayName.*REG_SZ[ \t]+Ambrel$/ {print key}'
}
entry_versions() {
  local key
  while read -r key; do reg_value "$key" DisplayVersion | awk '/DisplayVersion/ {print $3}'; done < <(ambrel_entries)
}
# The Start menu's Ambrel shortcut (Wine's msiexec puts a machine's shortcut
# into the installing user's Start menu).
shortcuts() { find "$prefix/drive_c" -path '*/Start Menu/Programs/Ambrel.lnk'; }
box_root_key='HKLM\Software\ostrel\AMBREL\SETTINGS\AMBREL'
cli() { wine "C:\\Program Files\\Ambrel\\ambrel-cli.exe" "$@" 2>&1 | tr -d '\r'; }
listing() {
  echo "-- $1"
  (cd "$installed" 2>/dev/null && ls -1) || echo "(no $installed)"
  reg_value "$service_key" ImagePath | grep ImagePath || echo "(no service)"
  reg_value 'HKCR\.amb' | grep REG_SZ || echo "(no .amb)"
  ambrel_entries | sed 's/^/uninstall entry: /'
}

started=$SECONDS
# 1. Install.
wine msiexec /i "$(winepath -w "$old_msi")" /qn 'AMBREL_BOX_ROOT=D:\Boxes\%USERNAME%' \
  /l*v "$(winepath -w "$work/install.log")" ||
  fatal "install of $old_msi (log: $work/install.log)"
echo "install: $((SECONDS - started)) s"
listing "after install"
for file in Ambrel.exe AmbrelSetup.exe AmbrelSerx64.exe ambrel-cli.exe ambrel-crypt.exe KVRPSkin.dll \
            KVRPDlgX64.dll KVRPCpr32X64.DLL KVRPCryptx64.dll AmbrelShellX64.dll \
            KVRPCryptx86.dll KVRPCpr32.dll KVRPDlg.dll README.md; do
  check "installed $file" test -f "$installed/$file"
done
check "service running" service_running
# The image path in quotes: unquoted, "C:\Program.exe" would run as the system account.
check "service image path quoted" grep -qF '"C:\Program Files\Ambrel\AmbrelSerx64.exe"' \
  <(reg_value "$service_key" ImagePath)
check "service starts automatically" grep -qE 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2$' \
  <(reg_value "$service_key" Start)
check ".amb is our type" grep -q 'REG_SZ[[:space:]]*kvrambcrypt$' <(reg_value 'HKCR\.amb')
check "the type opens with the installed Ambrel" grep -qF '"C:\Program Files\Ambrel\Ambrel.exe" "%1"' \
  <(reg_value 'HKCR\kvrambcrypt\shell\open\command')
check "shell handler registered from the installed place" \
  grep -qF 'C:\Program Files\Ambrel\AmbrelShellX64.dll' <(reg_value "$handler_key\\InprocServer32")
check "per-user activation at logon" grep -qF '"C:\Program Files\Ambrel\Ambrel.exe" /ACTIVATEUSR' \
  <(reg_value 'HKLM\Software\Microsoft\Active Setup\Installed Components\Ambrel' StubPath)
check "start menu shortcut" test -n "$(shortcuts)"
check "one uninstall entry, version $version" test "$(entry_versions)" = "$version"
check "machine box root as given, variables left for each user" \
  grep -qF 'D:\Boxes\%USERNAME%' <(reg_value "$box_root_key" AMBRELPATH)
check "uninstall entry's icon" grep -qF 'C:\Program Files\Ambrel\Ambrel.exe,0' \
  <(reg_value "$(ambrel_entries)" DisplayIcon)

# 2. A box with a stored file, then the upgrade.
mkdir -p "$prefix/drive_c/AmbrelTest"
printf 'installer test password\n' >"$prefix/drive_c/AmbrelTest/password.txt"
printf 'kept across the upgrade\n' >"$prefix/drive_c/AmbrelTest/note.txt"
cli init "$box" --password-file "$password_file" >/dev/null
cli add "$box" 'C:\AmbrelTest\note.txt' --into AUTOCRYPT --password-file "$password_file" >/dev/null
key_sum=$(find "$box_unix" -type f -exec md5sum {} + | sort)
[ -n "$key_sum" ] || fatal "no box made by the installed ambrel-cli"

started=$SECONDS
wine msiexec /i "$(winepath -w "$new_msi")" /qn /l*v "$(winepath -w "$work/upgrade.log")" ||
  fatal "upgrade to $new_msi (log: $work/upgrade.log)"
echo "upgrade: $((SECONDS - started)) s"
listing "after upgrade"
check "one uninstall entry, version $next" test "$(entry_versions)" = "$next"
check "machine box root kept by the upgrade" grep -qF 'D:\Boxes\%USERNAME%' \
  <(reg_value "$box_root_key" AMBRELPATH)
check "service running after the upgrade" service_running
check "service image path quoted after the upgrade" grep -qF '"C:\Program Files\Ambrel\AmbrelSerx64.exe"' \
  <(reg_value "$service_key" ImagePath)
rm -rf "$prefix/drive_c/AmbrelTest/out"
cli extract "$box" 'C:\AmbrelTest\out' --password-file "$password_file" >/dev/null
check "the stored file opens with the same password after the upgrade" \
  cmp "$prefix/drive_c/AmbrelTest/note.txt" "$prefix/drive_c/AmbrelTest/out/AUTOCRYPT/note.txt"

# 3. Uninstall.
started=$SECONDS
wine msiexec /x "$(winepath -w "$new_msi")" /qn /l*v "$(winepath -w "$work/uninstall.log")" ||
  fatal "uninstall (log: $work/uninstall.log)"
echo "uninstall: $((SECONDS - started)) s"
listing "after uninstall"
check "program files removed" test ! -e "$installed"
check "service removed" no_key "$service_key"
check ".amb removed" no_key 'HKCR\.amb'
check "file type removed" no_key 'HKCR\kvrambcrypt'
check "shell handler removed" no_key "$handler_key"
check "activation entry removed" no_key 'HKLM\Software\Microsoft\Active Setup\Installed Components\Ambrel'
check "start menu shortcut removed" test -z "$(shortcuts)"
check "no uninstall entry" test -z "$(ambrel_entries)"
check "machine box root removed" no_value "$box_root_key" AMBRELPATH
check "box and key file untouched" test "$(find "$box_unix" -type f -exec md5sum {} + | sort)" = "$key_sum"
rm -rf "$prefix/drive_c/AmbrelTest/out"
wine "$(winepath -w "$build_dir/bin/ambrel-cli.exe")" extract "$box" 'C:\AmbrelTest\out' \
  --password-file "$password_file" >/dev/null 2>&1 || true
check "the stored file still opens after the uninstall" \
  cmp "$prefix/drive_c/AmbrelTest/note.txt" "$prefix/drive_c/AmbrelTest/out/AUTOCRYPT/note.txt"

# 4. The start type given on the command line: installed, not started.
wine msiexec /i "$(winepath -w "$new_msi")" /qn AMBREL_SERVICE_START=demand 'AMBREL_BOX_ROOT=E:\Ambrel\%USERNAME%' ||
  fatal "install with AMBREL_SERVICE_START=demand"
check "service started on demand only" grep -qE 'Start[[:space:]]+REG_DWORD[[:space:]]+0x3$' \
  <(reg_value "$service_key" Start)
check "service not started" grep -q STOPPED <(wine sc query Ambrel 2>/dev/null)
check "machine box root given again" grep -qF 'E:\Ambrel\%USERNAME%' <(reg_value "$box_root_key" AMBRELPATH)
wine msiexec /x "$(winepath -w "$new_msi")" /qn || fatal "uninstall after the demand start install"

echo "$failures failed"
[ "$failures" -eq 0 ]
