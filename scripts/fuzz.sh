#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS]  (each fuzz target runs SECONDS, default 60; fails on any crash)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds=${1:-60}
bash scripts/install-deps.sh fuzz
# Crashing inputs are kept as artifacts; cores are not needed.
no_core_files

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- --no-print-directory >/dev/null

json_corpus=${ORVANE_JSON_CORPUS_DIR:-../shared/testdata/json-parsing}
if [ ! -d "$json_corpus" ]; then
  echo "warning: no JSON corpus at $json_corpus; the JSON fuzzers start from nothing" >&2
  json_corpus=
fi

export UBSAN_OPTIONS=print_stacktrace=1
# No allocation stacks while fuzzing: deeply nested JSON gives ever new stacks,
# which ASan keeps for good (memory grows past libFuzzer's limit within
# minutes) and which halve the speed. A failing input is replayed with them.
export ASAN_OPTIONS=malloc_context_size=0
failed=()
for name in json_file_fuzzer json_member_fuzzer json_merge_fuzzer path_fuzzer; do
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  if [[ $name == json_* && -n $json_corpus ]]; then seeds=("$json_corpus"); fi
  echo "== $name: ${seconds}s"
  # Short inputs keep the runs fast; 8 KiB still nests far past the reader's depth limit.
  if ! "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "build/fuzz/$name.log"
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "build/fuzz/$name.log" | tail -n 1)
    if [ -n "$input" ]; then
      echo "== $name replayed on $input with allocation stacks"
      ASAN_OPTIONS='' "build/fuzz/tests/fuzz/$name" "$input" 2>&1 | tail -n 60 || true
    fi
    echo "$name failed; replay: build/fuzz/tests/fuzz/$name ${input:-<input>}"
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "build/fuzz/$name.log" || true
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found failures in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no failures"
