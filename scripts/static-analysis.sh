#!/usr/bin/env bash
# Usage: scripts/static-analysis.sh
# Runs clang-tidy 14 (.clang-tidy) and cppcheck over the library's sources with
# their compile commands; fails on any finding of either.
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

bash scripts/install-deps.sh clang-tidy-14 cppcheck
# A configure without tests: its compile_commands.json lists exactly the
# library's sources (common/, sdk/, collector/, platform/), with their flags.
cmake --preset static-analysis >/dev/null
db=build/static-analysis
jobs=$(nproc)

status=0
echo "== clang-tidy"
run-clang-tidy-14 -p "$db" -j "$jobs" -quiet -clang-tidy-binary clang-tidy-14 >"$db/clang-tidy.log" \
  2>&1 || status=1
# The findings without colours, command lines and counts of suppressed warnings.
sed -E 's/\x1b\[[0-9;]*m//g' "$db/clang-tidy.log" |
  grep -Ev '^clang-tidy-14 |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
[ "$status" -eq 0 ] && echo "clang-tidy: clean" || echo "clang-tidy: findings above"

echo "== cppcheck"
if cppcheck --project="$db/compile_commands.json" --library=posix \
  --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet \
  -j "$jobs"; then
  echo "cppcheck: clean"
else
  echo "cppcheck: findings above"
  status=1
fi
exit "$status"
