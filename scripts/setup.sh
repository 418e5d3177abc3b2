#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Ambrel.
# Safe to run again: it installs only what is missing, so a second run takes seconds.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

packages=(
  cmake make g++ python3 pkg-config ccache clang-format
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  wine wine64 wine32:i386
  xvfb xauth x11-utils imagemagick fonts-dejavu-core
  libgcrypt-mingw-w64-dev libksba-mingw-w64-dev libz-mingw-w64-dev
  libgcrypt20-dev libksba-dev
  googletest libgtest-dev
  openssl zip unzip dpkg-dev
  wixl msitools osslsigncode
)

# Source packages: the build takes minizip from zlib's source package.
enable_deb_src() {
  local changed=0
  if [ -f /etc/apt/sources.list.d/debian.sources ] &&
     ! grep -q '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
    # The first stanza is bookworm main; let it serve source packages too.
    $SUDO sed -i '0,/^Types: deb$/s//Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    changed=1
  fi
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb [^ ]+ bookworm main' /etc/apt/sources.list &&
     ! grep -qE '^deb-src [^ ]+ bookworm main' /etc/apt/sources.list; then
    grep -E '^deb [^ ]+ bookworm main' /etc/apt/sources.list | head -n1 | sed 's/^deb /deb-src /' |
      $SUDO tee -a /etc/apt/sources.list >/dev/null
    changed=1
  fi
  return $changed
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
enable_deb_src || need_update=1
# apt finds no source package until its lists hold a sources index.
ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1 || need_update=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: ready"
