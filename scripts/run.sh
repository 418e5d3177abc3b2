#!/usr/bin/env bash
# Sets up the machine, builds the 64-bit Windows programs and runs Ambrel.exe
# under Wine: without arguments its first start sets the module up (its
# settings; the file type ".amb" for all users, the root certificates and the
# service only from a folder that only administrators can change, which under
# Wine none is: the set-up says so) and opens the
# explorer window on the default box; later starts only open the window. The
# registry entries the set-up wrote are printed at the end.
# Without a display it runs on a private Xvfb as a demo: the box password is
# entered by window messages (AMBREL_DEMO_PASSWORD, or a demo password); after
# the first start Ambrel.exe starts again with a few sample files (a document,
# a picture, a folder with a Unicode name), which its window adds into the
# shown folder as the shell's "Add to box" does; a screenshot of the window
# with them goes to build/screenshots/ambrel.png, and the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)" --target Ambrel AmbrelSetup AmbrelSerx64 KVRPSkin KVRPDlg ambrel_drive \
  >build/win64-run-build.log 2>&1 || {
  tail -n 60 build/win64-run-build.log
  exit 1
}

demo=0
if [ -z "${DISPLAY:-}" ] && [ $# -eq 0 ]; then demo=1; fi
prefix="$PWD/build/run-prefix"
bash scripts/wine-start.sh "$prefix"
trap 'bash scripts/wine-stop.sh "$prefix"' EXIT
source scripts/wine-env.sh "$prefix"

echo "Running Ambrel.exe under Wine (display $DISPLAY)..."
bin=build/win64/bin
set +e
if [ "$demo" = 1 ]; then
  shots="$PWD/build/screenshots"
  mkdir -p "$shots"
  ready="$bin/ambrel_drive.ready" stop="$bin/ambrel_drive.stop"
  logs="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Ambrel/Logs"
  # Runs Ambrel.exe with the given files while the driver enters the password;
  # once the window is on screen (and has added the files, as its trace log
  # says), photographs it into SHOT (when given) and closes it.
  drive() {
    local shot=$1
    shift
    rm -f "$ready" "$stop"
    LC_ALL=C.UTF-8 wine "$bin/Ambrel.exe" "$@" &
    local ambrel=$!
    wine "$bin/ambrel_drive.exe" "${AMBREL_DEMO_PASSWORD:-Tr0ub4dor&3-Zebra-Quilt}" \
      "$(winepath -w "$ready")" "$(winepath -w "$stop")" &
    local driver=$!
    for _ in $(seq 600); do
      [ -s "$ready" ] && break
      kill -0 "$driver" 2>/dev/null || break
      sleep 0.1
    done
    if [ $# -gt 0 ]; then
      for _ in $(seq 600); do
        log=$(ls -t "$logs"/Ambrel-*.log 2>/dev/null | head -n 1 || true)
        [ -n "$log" ] && grep -q "OUT: TfrmAmbrel::AddGivenFiles" "$log" && break
        sleep 0.1
      done
      sleep 1  # the list is painted
    fi
    if read -r x y w h < "$ready" 2>/dev/null; then
      if [ -n "$shot" ]; then
        import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot"
        echo "screenshot: $shot"
      fi
    else
      echo "the explorer window did not show" >&2
    fi
    touch "$stop"
    wait "$driver"
    wait "$ambrel"
    local result=$?
    rm -f "$ready" "$stop"
    return $result
  }
  # The first start sets the module up and makes the box.
  drive ""
  code=$?
  # Sample files, added through the window's own add path.
  samples="$WINEPREFIX/drive_c/users/$(whoami)/Documents/Ambrel samples"
  folder="Reisefotos Übersee – Ørsted"
  rm -rf "$samples"
  mkdir -p "$samples/$folder"
  # Stored by an earlier demo into the box's watch folder: gone, or the add would ask to replace them.
  watch="$WINEPREFIX/drive_c/users/$(whoami)/Ambrel/DATABOX/AUTOCRYPT"
  rm -rf "$watch/Meeting notes.txt.amb" "$watch/Harbour at dusk.png.amb" "$watch/$folder"
  printf 'Meeting notes\r\n\r\n- The box keeps every file encrypted.\r\n' >"$samples/Meeting notes.txt"
  convert -size 320x200 gradient:skyblue-navy "$samples/Harbour at dusk.png"
  convert -size 320x200 gradient:khaki-sienna "$samples/$folder/Düne.png"
  if [ "$code" = 0 ]; then
    drive "$shots/ambrel.png" "$(winepath -w "$samples/Meeting notes.txt")" \
      "$(winepath -w "$samples/Harbour at dusk.png")" "$(LC_ALL=C.UTF-8 winepath -w "$samples/$folder")"
    code=$?
  fi
else
  wine "$bin/Ambrel.exe" "$@"
  code=$?
fi
set -e
echo "Ambrel.exe exited with $code"

echo "Registry entries of the set-up:"
for key in 'HKCU\Software\ostrel\AMBREL' 'HKLM\Software\ostrel\AMBREL' 'HKCR\.amb' \
  'HKCR\kvrambcrypt' 'HKLM\System\CurrentControlSet\Services\Ambrel'; do
  wine reg query "$key" /s /reg:64 2>/dev/null | tr -d '\r' | sed '/^$/d' || echo "$key: none"
done

logs="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Ambrel/Logs"
latest=$(ls -t "$logs"/Ambrel-*.log 2>/dev/null | head -n 1 || true)
if [ -n "$latest" ]; then
  echo "Trace log $latest:"
  cat "$latest"
fi
exit "$code"
