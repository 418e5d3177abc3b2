#!/usr/bin/env bash
# Checks that the tracked C and C++ sources are formatted as .clang-format
# says, changing nothing: prints each place that clang-format would change and
# exits 1 when there is one. Only our own code is tracked (zlib and minizip are
# fetched into the build folder), so a build folder or a third-party folder is
# left out only in case one is ever tracked.
#
#   scripts/check_format.sh [PATH...]   only the sources under PATH (from the root)
#
# To format a file: clang-format -i FILE (the version of Debian 12, 14).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (apt-get install clang-format, scripts/setup.sh)"
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- "${@:-.}" |
  grep -zE '\.(c|cc|cpp|h|hpp)$' | grep -zvE '(^|/)(build|third[-_]party)/' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C or C++ sources tracked under ${*:-.}"
  exit 1
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run -Werror; then
  echo "format: sources differ from .clang-format (clang-format -i FILE fixes one)"
  exit 1
fi
echo "format: ${#files[@]} sources as .clang-format says"
