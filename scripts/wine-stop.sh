#!/usr/bin/env bash
# Ends the Wine session of a test run and the Xvfb that wine-start.sh started.
source "$(dirname "$0")/wine-env.sh" "$1"
wineserver -k </dev/null >/dev/null 2>&1
if [ -f "$WINEPREFIX/.xvfb.pid" ]; then
  kill "$(cat "$WINEPREFIX/.xvfb.pid")" 2>/dev/null
  rm -f "$WINEPREFIX/.xvfb.pid"
fi
exit 0
