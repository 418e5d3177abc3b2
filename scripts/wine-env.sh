# Sourced by the Wine helper scripts: a private prefix per build and a display.
# $1 is the Wine prefix folder (inside the build folder).
export WINEPREFIX="$1"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts while the prefix is created.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Windows need a display; without one the tests get a private Xvfb.
# Each prefix gets its own display number, so parallel test runs keep apart.
export AMBREL_XVFB_DISPLAY="${AMBREL_XVFB_DISPLAY:-:$((100 + $(printf '%s' "$WINEPREFIX" | cksum | cut -d' ' -f1) % 800))}"
if [ -z "${DISPLAY:-}" ]; then export DISPLAY="$AMBREL_XVFB_DISPLAY"; fi
