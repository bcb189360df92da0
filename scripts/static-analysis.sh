#!/usr/bin/env bash
# Usage: scripts/static-analysis.sh  (clang 14 build with -Werror and -Wthread-safety, then clang-tidy 14 and cppcheck; fails on any finding)
#
# The build is of everything: library, tests, demo, benchmark and fuzz
# targets. clang-tidy (.clang-tidy; tests/ and bench/ relax it for test
# support) and cppcheck read its compile commands and analyse the library's
# sources and the test support: the sandbox, the fuzz targets, the benchmark,
# the demo, the fake platform and the export-check fixture. The unit tests
# (*_test.cc) are compiled with -Werror but not analysed.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
expect_args 0 "$@"

bash scripts/install-deps.sh analysis
cmake --preset static-analysis >/dev/null
db=build/static-analysis
jobs=$CMAKE_BUILD_PARALLEL_LEVEL
# The unit tests' sources, relative to the root, for cppcheck to leave out.
mapfile -t unit_tests < <(python3 -c '
import json, os, sys
files = {entry["file"] for entry in json.load(open(sys.argv[1]))}
for file in sorted(files):
    if file.endswith("_test.cc"):
        print(os.path.relpath(file))
' "$db/compile_commands.json")

status=0
echo "== clang build (-Werror, -Wthread-safety)"
if cmake --build --preset static-analysis -- --no-print-directory >"$db/build.log" 2>&1; then
  echo "clang build: clean"
else
  grep -E -A 12 'error:|warning:' "$db/build.log" | head -n 120
  echo "clang build: failed (log: $db/build.log)"
  status=1
fi

echo "== clang-tidy"
run-clang-tidy-14 -p "$db" -j "$jobs" -quiet -clang-tidy-binary clang-tidy-14 \
  '^(?!.*_test\.cc$)' >"$db/clang-tidy.log" 2>&1 || status=2
# The findings without colours, command lines and counts of suppressed warnings.
sed -E 's/\x1b\[[0-9;]*m//g' "$db/clang-tidy.log" |
  grep -Ev '^clang-tidy-14 |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
if [ "$status" -eq 2 ]; then
  echo "clang-tidy: findings above"
  status=1
else
  echo "clang-tidy: clean"
fi

echo "== cppcheck"
excluded=()
for file in "${unit_tests[@]}"; do excluded+=(-i "$file"); done
if cppcheck --project="$db/compile_commands.json" --library=posix \
  --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet \
  -j "$jobs" "${excluded[@]}"; then
  echo "cppcheck: clean"
else
  echo "cppcheck: findings above"
  status=1
fi
exit "$status"
