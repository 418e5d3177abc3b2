#!/usr/bin/env bash
# Latency of the box watcher under Wine (see service_latency.cpp).
#   bench/service_latency.sh [BUILD_DIR] [SINGLE_FILES] [BURST_FILES]
# BUILD_DIR is a configured Windows build (default build/win64); service_latency.exe
# and the service program are built; the run uses the benchmark's own Wine prefix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/win64}" && pwd)"
prefix="$build/bench-wineprefix"
exe="$build/bin/service_latency.exe"
cmake --build "$build" --target service_latency -j2 >/dev/null
"$root/scripts/wine-start.sh" "$prefix" >/dev/null
trap '"$root/scripts/wine-stop.sh" "$prefix"' EXIT
"$root/scripts/wine-exec.sh" "$prefix" "$exe" "${2:-20}" "${3:-1000}"
