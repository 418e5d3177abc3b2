#!/usr/bin/env bash
# Sets up the machine, builds the 64-bit Windows programs and runs Ambrel.exe
# under Wine. Without a display it runs on a private Xvfb and keeps screenshots
# in build/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)" --target Ambrel KVRPSkin >build/win64-run-build.log 2>&1 || {
  tail -n 60 build/win64-run-build.log
  exit 1
}

prefix="$PWD/build/run-prefix"
bash scripts/wine-start.sh "$prefix"
trap 'bash scripts/wine-stop.sh "$prefix"' EXIT
source scripts/wine-env.sh "$prefix"

echo "Running Ambrel.exe under Wine (display $DISPLAY)..."
set +e
wine build/win64/bin/Ambrel.exe "$@"
code=$?
set -e
echo "Ambrel.exe exited with $code"

logs="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Ambrel/Logs"
latest=$(ls -t "$logs"/Ambrel-*.log 2>/dev/null | head -n 1 || true)
if [ -n "$latest" ]; then
  echo "Trace log $latest:"
  cat "$latest"
fi
exit "$code"
