#!/usr/bin/env bash
# Usage: scripts/valgrind.sh  (builds the default preset, runs each test binary under Valgrind memcheck)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
expect_args 0 "$@"

bash scripts/install-deps.sh valgrind
no_core_files
cmake --preset default >/dev/null
cmake --build --preset default -- --no-print-directory >/dev/null

# The test binaries as CTest runs them: each test whose command is a program
# alone. The checks (scripts around the system's tools and compilers, not
# binaries of ours) and the runs of a binary with arguments (a filter of
# its tests, or under the launcher) are left out.
mapfile -t binaries < <(ctest --preset default --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    if len(test["command"]) == 1:
        print(test["command"][0])
')
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "no test binaries found" >&2
  exit 1
fi

logs=build/default/valgrind
rm -rf "$logs"
mkdir -p "$logs"
export ORVANE_REQUIRE_SANDBOX=1 LOGS=$logs
# Forked children (death tests, identity checks) run under memcheck too; an
# error or definite leak there changes their exit status, which the tests
# check. tests/valgrind.supp explains each suppression.
run_one() {
  local binary=$1 name
  name=$(basename "$binary")
  if valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --track-fds=no --trace-children=no --num-callers=30 \
    --suppressions=tests/valgrind.supp "$binary" >"$LOGS/$name.log" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name (log: $LOGS/$name.log)"
    return 1
  fi
}
export -f run_one
# shellcheck disable=SC2016  # $1 is for the inner shell
if printf '%s\n' "${binaries[@]}" |
  xargs -P "$CTEST_PARALLEL_LEVEL" -I{} bash -c 'run_one "$1"' _ {}; then
  echo "valgrind: clean"
else
  for log in "$logs"/*.log; do
    grep -qE 'ERROR SUMMARY: [1-9]|FAILED' "$log" && { echo "== $log"; tail -n 60 "$log"; }
  done
  echo "valgrind: failures" >&2
  exit 1
fi
