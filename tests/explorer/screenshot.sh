#!/usr/bin/env bash
# Photographs the explorer demo under Wine and Xvfb:
#   screenshot.sh WINEPREFIX DEMO_EXE OUTPUT_PNG
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="$1" exe="$2" out="$3"
source "$scripts/wine-env.sh" "$prefix"
bin="$(dirname "$exe")"
rm -f "$bin/explorer_demo.ready" "$bin/explorer_demo.stop"
mkdir -p "$(dirname "$out")"
"$scripts/wine-exec.sh" "$prefix" "$exe" --snap &
demo=$!
for _ in $(seq 300); do
  [ -s "$bin/explorer_demo.ready" ] && break
  kill -0 "$demo" 2>/dev/null || { echo "the demo ended early" >&2; exit 1; }
  sleep 0.1
done
read -r x y w h < "$bin/explorer_demo.ready" || { echo "the demo did not get ready" >&2; exit 1; }
import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
touch "$bin/explorer_demo.stop"
wait "$demo"
rm -f "$bin/explorer_demo.ready" "$bin/explorer_demo.stop"
echo "screenshot: $out"
