#!/usr/bin/env bash
# Usage: tests/thread_safety/check.sh CLANGXX INCLUDE_DIR
# The thread-safety annotations of orvane::Mutex and LockMutex are in force
# under clang: cases.cc compiles cleanly with -Wthread-safety -Werror, and
# each misuse it can add fails to compile with a thread-safety error.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 2 "$@"
clangxx=$1
include=$2
source=$(dirname "$0")/cases.cc
flags=(-std=c++11 -fsyntax-only -Wall -Wthread-safety -Werror -I "$include" "$source")

# The misuses: each "#if defined(MISUSE_<name>)" or "#elif" of cases.cc.
mapfile -t misuses < <(sed -n 's/^#\(el\)\{0,1\}if defined(MISUSE_\([a-z_]*\))$/\2/p' "$source")
if ((${#misuses[@]} == 0)); then
  echo "FAILED  no misuse found in $source"
  exit 1
fi

"$clangxx" "${flags[@]}"
failed=0
for misuse in "${misuses[@]}"; do
  if output=$("$clangxx" "${flags[@]}" -DMISUSE_"$misuse" 2>&1); then
    echo "FAILED  $misuse: compiled without a finding"
    failed=1
  elif [[ $output != *"[-Werror,-Wthread-safety"* ]]; then
    echo "FAILED  $misuse: rejected, but not by the thread-safety analysis:"
    echo "$output"
    failed=1
  else
    echo "ok      $misuse: $(grep -m 1 -o 'error: .*' <<<"$output")"
  fi
done
exit "$failed"
