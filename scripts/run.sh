#!/usr/bin/env bash
# Sets up the machine, builds the 64-bit Windows programs and runs Ambrel.exe
# under Wine: without arguments its first start sets the module up (its
# settings; the file type ".amb" for all users, the root certificates and the
# service only from a folder that only administrators can change, which under
# Wine none is: the set-up says so) and opens the
# explorer window on the default box; later starts only open the window. The
# registry entries the set-up wrote are printed at the end.
# Without a display it runs on a private Xvfb as a demo: the box password is
# entered by window messages (AMBREL_DEMO_PASSWORD, or a demo password), a
# screenshot of the window goes to build/screenshots/ambrel.png, and the window
# is closed again.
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
  rm -f "$ready" "$stop"
  wine "$bin/Ambrel.exe" &
  ambrel=$!
  wine "$bin/ambrel_drive.exe" "${AMBREL_DEMO_PASSWORD:-Tr0ub4dor&3-Zebra-Quilt}" \
    "$(winepath -w "$ready")" "$(winepath -w "$stop")" &
  driver=$!
  for _ in $(seq 600); do
    [ -s "$ready" ] && break
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
  done
  if read -r x y w h < "$ready" 2>/dev/null; then
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/ambrel.png"
    echo "screenshot: $shots/ambrel.png"
  else
    echo "the explorer window did not show" >&2
  fi
  touch "$stop"
  wait "$driver"
  wait "$ambrel"
  code=$?
  rm -f "$ready" "$stop"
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
