#!/usr/bin/env bash
# Photographs the explorer demo under Wine and Xvfb:
#   screenshot.sh WINEPREFIX DEMO_EXE OUTPUT_PNG
# A demo that ends before its window is ready says why; it gets one more try,
# as a picture taken on the second start shows the same.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="$1" exe="$2" out="$3"
source "$scripts/wine-env.sh" "$prefix"
bin="$(dirname "$exe")"
mkdir -p "$(dirname "$out")"

# Starts the demo and waits for its window; 0 when it is ready, 1 when the demo ended.
start_demo() {
  rm -f "$bin/explorer_demo.ready" "$bin/explorer_demo.stop"
  "$scripts/wine-exec.sh" "$prefix" "$exe" --snap &
  demo=$!
  for _ in $(seq 300); do
    [ -s "$bin/explorer_demo.ready" ] && return 0
    if ! kill -0 "$demo" 2>/dev/null; then
      code=0
      wait "$demo" || code=$?
      echo "the demo ended early (exit code $code)" >&2
      return 1
    fi
    sleep 0.1
  done
  return 0
}

start_demo || start_demo || exit 1
read -r x y w h < "$bin/explorer_demo.ready" || { echo "the demo did not get ready" >&2; exit 1; }
import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
touch "$bin/explorer_demo.stop"
wait "$demo"
rm -f "$bin/explorer_demo.ready" "$bin/explorer_demo.stop"
echo "screenshot: $out"
