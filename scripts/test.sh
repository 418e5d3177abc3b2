#!/usr/bin/env bash
# Sets up the machine, checks the components' layering and the sources'
# format, builds the three presets and runs every test:
# the native tests (with sanitizers), the 64-bit Windows tests under Wine and the
# 32-bit Windows tests under Wine; after each Windows build, the shipped binaries'
# imports (scripts/check_imports.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Components include only what lies below them (before anything is built).
python3 scripts/check_layers.py
# The C and C++ sources are formatted as .clang-format says.
bash scripts/check_format.sh
jobs=$(nproc)
passed=0
failed=0
for preset in host win64 win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  started=$SECONDS
  cmake --build --preset "$preset" -j"$jobs" >"build/$preset-build.log" 2>&1 || {
    tail -n 60 "build/$preset-build.log"
    echo "build of $preset failed"
    exit 1
  }
  # The shipped binaries import only KnownDLLs; the rest is delay-loaded.
  if [ "$preset" != host ]; then
    bash scripts/check_imports.sh "build/$preset" || { echo "imports of $preset not allowed"; exit 1; }
  fi
  built=$SECONDS
  # Two test programs at a time: programs that share state of the Wine prefix
  # never run together (the locks in tests/CMakeLists.txt).
  set +e
  ctest --preset "$preset" -j2 2>&1 | tee "build/$preset-test.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "== $preset: build $((built - started)) s, tests $((SECONDS - built)) s"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "build/$preset-test.log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  [ "$status" -eq 0 ] || failed=$((failed > 0 ? failed : 1))
done
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
