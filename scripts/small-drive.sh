#!/usr/bin/env bash
# A small drive W: for the free-space wipe tests: an 8 MiB tmpfs mapped as a
# Wine drive of the test prefix. Mounting needs root; without it the drive is
# missing and the tests that need it are skipped.
#   small-drive.sh up|down PREFIX FOLDER
set -u
source "$(dirname "$0")/wine-env.sh" "$2"
folder=$3
link="$WINEPREFIX/dosdevices/w:"
if [ "$1" = up ]; then
  mkdir -p "$folder"
  if ! mountpoint -q "$folder"; then
    mount -t tmpfs -o size=8m tmpfs "$folder" 2>/dev/null || { echo "no small drive (mount needs root)"; exit 0; }
  fi
  mkdir -p "$WINEPREFIX/dosdevices"
  ln -sfn "$folder" "$link"
  echo "small drive W: on $folder"
else
  rm -f "$link"
  mountpoint -q "$folder" && umount "$folder"
fi
exit 0
