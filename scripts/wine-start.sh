#!/usr/bin/env bash
# Warms Wine once for a test run: a display, a persistent wineserver and a booted prefix.
# Without this every test program pays seconds of Wine start-up.
set -u
source "$(dirname "$0")/wine-env.sh" "$1"
mkdir -p "$WINEPREFIX"
# A display counts only while its server lives: an Xvfb that was killed with
# its run leaves its socket and lock behind, and a later run of the same
# prefix would otherwise find a display that nothing answers.
display=${DISPLAY#:}
lock=/tmp/.X$display-lock
if [ "$DISPLAY" = "$AMBREL_XVFB_DISPLAY" ] && [ -e "$lock" ] && ! kill -0 "$(tr -d ' ' <"$lock")" 2>/dev/null; then
  rm -f "$lock" "/tmp/.X11-unix/X$display"
fi
if [ "$DISPLAY" = "$AMBREL_XVFB_DISPLAY" ] && [ ! -e "/tmp/.X11-unix/X$display" ]; then
  # The screen is as large as a laptop's at 200 % scaling, so that windows scaled
  # to 192 DPI fit on it whole.
  Xvfb "$DISPLAY" -screen 0 2560x1600x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  echo $! > "$WINEPREFIX/.xvfb.pid"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi
wineserver -p </dev/null >/dev/null 2>&1
# The first program creates and boots the prefix by itself. (An explicit
# "wineboot --init" on top of that would start a second services.exe, and
# service clients would then reach either of two control managers.)
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
echo "wine ready: $WINEPREFIX on $DISPLAY"
