#!/usr/bin/env bash
# Builds the Windows Installer packages into build/dist/:
#   Ambrel-<version>-x64.msi  from build/win64 (with the 32-bit crypt library of build/win32)
#   Ambrel-<version>-x86.msi  from build/win32
# The version is the CMake project version. A build folder that lacks what a
# package holds is configured and built first (only the shipped targets).
#
#   bash scripts/package.sh [x64|x86]...      (both when none is named)
# Environment: AMBREL_VERSION overrides the version (an upgrade test builds a
# "next" package from the same files); AMBREL_DIST the output folder;
# AMBREL_SIGN_CERT (and the rest of scripts/sign.sh's settings): the programs
# and libraries are signed before they go into the package, then the package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x64 x86)
dist=$(realpath -m "${AMBREL_DIST:-$root/build/dist}")
shipped=(Ambrel AmbrelSetup ambrel-cli ambrel-crypt KVRPDlg KVRPSkin KVRPCpr32 KVRPCrypt AmbrelShell
         AmbrelInstallerCA)

# ensure_built PRESET TARGET...: the build folder of the preset with those targets.
ensure_built() {
  local preset=$1
  shift
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  local service
  service=$(sed -n 's/^AMBREL_SER_PROGRAM:INTERNAL=//p' "build/$preset/CMakeCache.txt")
  cmake --build "build/$preset" -j"$(nproc)" --target "$@" ${service:+"$service"} >/dev/null
}

mingw_triple() {
  local toolchain
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "build/$1/CMakeCache.txt")
  sed -n 's/^set(AMBREL_MINGW_TRIPLE \([^)]*\)).*/\1/p' "$toolchain"
}

# The component rules that matter: every component has a GUID and a key path,
# no GUID is used twice, and no two components share a key path.
check_components() {
  msiinfo export "$1" Component | tail -n +4 | awk -F'\t' -v msi="$1" '
    $2 == "" || $6 == "" { print msi ": component " $1 " without GUID or key path"; bad = 1 }
    seen[$2]++ { print msi ": GUID " $2 " used twice"; bad = 1 }
    keys[$6]++ { print msi ": key path " $6 " shared"; bad = 1 }
    END { exit bad }' >&2
}

project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$1/CMakeCache.txt"
}

# The version resources of the programs and the dialog library must name the
# version the package carries (the skin library keeps a version of its own).
check_file_versions() {
  local version=$1 rc
  for rc in caller/Ambrel.rc setup/AmbrelSetup.rc dialogs/KVRPDlg.rc; do
    grep -qE "^FILEVERSION[[:space:]]+${version//./,}[[:space:]]*$" "$rc" || {
      echo "package: $rc names another FILEVERSION than the project version $version" >&2
      return 1
    }
  done
}

build_package() {
  local arch=$1 preset bin32=
  case $arch in
    x64) preset=win64 ;;
    x86) preset=win32 ;;
    *) echo "package: unknown architecture '$arch' (x64 or x86)" >&2; exit 2 ;;
  esac
  ensure_built "$preset" "${shipped[@]}"
  if [ "$arch" = x64 ]; then
    # The 32-bit crypt library and the libraries it loads from its folder.
    ensure_built win32 KVRPCrypt KVRPCpr32 KVRPDlg
    bin32=$root/build/win32/bin
  fi
  local version=${AMBREL_VERSION:-$(project_version "$preset")}
  mkdir -p "$dist"
  [ -n "$version" ] || { echo "package: no project version in build/$preset" >&2; exit 1; }
  [ -n "${AMBREL_VERSION:-}" ] || check_file_versions "$version" || exit 1
  # The shipped files are staged (and signed there), the build folders stay as built.
  local stage=$dist/stage-$arch
  rm -rf "$stage"
  mkdir -p "$stage/x86"
  (cd "build/$preset/bin" && cp Ambrel.exe AmbrelSetup.exe AmbrelSer*.exe ambrel-cli.exe ambrel-crypt.exe \
     KVRPDlg*.dll KVRPSkin.dll KVRPCpr32*.[dD][lL][lL] KVRPCrypt*.dll AmbrelShell*.dll AmbrelInstallerCA.dll "$stage/")
  cp README.md "$stage/"
  if [ -n "$bin32" ]; then
    (cd "$bin32" && cp KVRPCryptx86.dll KVRPCpr32.dll KVRPDlg.dll "$stage/x86/")
  fi
  # The packaged copies without debug information (a third of their size).
  find "$stage" -maxdepth 1 -type f -iname '*.[ed][xl][el]' -exec "$(mingw_triple "$preset")-strip" --strip-debug {} +
  [ -z "$bin32" ] || i686-w64-mingw32-strip --strip-debug "$stage"/x86/*
  bash scripts/sign.sh "$stage" >/dev/null
  local out=$dist/Ambrel-$version-$arch.msi
  rm -f "$out"
  # wixl finds sources only by relative paths.
  (cd "$stage" && wixl -a "$arch" -o "$out" -D Version="$version" -D Arch="$arch" -D BinDir=. -D Bin32Dir=x86 \
     "$root/installer/Ambrel.wxs" 2>&1 | grep -v 'builder.vala:[0-9]*: unimplemented' >&2 || true)
  [ -f "$out" ] || { echo "package: wixl made no $out" >&2; exit 1; }
  check_components "$out" || { rm -f "$out"; exit 1; }
  bash scripts/sign.sh "$out" >/dev/null
  rm -rf "$stage"
  echo "$out"
}

for arch in "${arches[@]}"; do build_package "$arch"; done
