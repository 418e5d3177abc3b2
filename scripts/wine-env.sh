# Sourced by the Wine helper scripts: a private prefix per build and a display.
# $1 is the Wine prefix folder (inside the build folder).
export WINEPREFIX="$1"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts while the prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Windows need a display; without one the tests get a private Xvfb.
export AMBREL_XVFB_DISPLAY="${AMBREL_XVFB_DISPLAY:-:87}"
if [ -z "${DISPLAY:-}" ]; then export DISPLAY="$AMBREL_XVFB_DISPLAY"; fi
