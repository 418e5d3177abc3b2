#!/usr/bin/env bash
# A picture of the explorer view on a sample box, for a person to look at:
#   screenshot.sh WINEPREFIX DEMO_EXE OUTPUT_PNG
# Not a test: the window tests photograph the real box window and check what
# they shot. The demo runs once, in a Wine session of its own on that prefix;
# a demo that ends or does not get ready says so and the script fails.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
prefix="$1" exe="$2" out="$3"
bash "$scripts/wine-start.sh" "$prefix" >/dev/null
trap 'bash "$scripts/wine-stop.sh" "$prefix"' EXIT
source "$scripts/wine-env.sh" "$prefix"
bin="$(dirname "$exe")"
ready="$bin/explorer_demo.ready" stop="$bin/explorer_demo.stop"
mkdir -p "$(dirname "$out")"
rm -f "$ready" "$stop"

"$scripts/wine-exec.sh" "$prefix" "$exe" --snap &
demo=$!
for _ in $(seq 300); do
  [ -s "$ready" ] && break
  if ! kill -0 "$demo" 2>/dev/null; then
    code=0
    wait "$demo" || code=$?
    echo "the demo ended before its window was ready (exit code $code)" >&2
    exit 1
  fi
  sleep 0.1
done
if ! read -r x y w h < "$ready" 2>/dev/null; then
  echo "the demo's window was not ready within 30 s" >&2
  touch "$stop"
  wait "$demo" || true
  exit 1
fi
import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
touch "$stop"
wait "$demo"
rm -f "$ready" "$stop"
echo "screenshot: $out"
