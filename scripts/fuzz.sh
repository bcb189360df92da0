#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS] [TARGET=SECONDS ...]  (fails on any crash)
# SECONDS is the mean budget per fuzz target (default 60): the total, SECONDS
# times the number of targets, is shared out by what each target's coverage
# needs (below).
# TARGET=SECONDS gives one target its own budget, e.g. path_fuzzer=5.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The targets: tests/fuzz/NAME_fuzzer.cc each, as tests/fuzz/CMakeLists.txt
# builds them.
targets=()
for source in tests/fuzz/*_fuzzer.cc; do
  name=${source##*/}
  targets+=("${name%.cc}")
done

# Percent of the total per target. Measured from an empty corpus (150 s each,
# watching cov: and ft:): path_fuzzer finds all it finds within 3 s;
# json_member_fuzzer stops growing after about 40 s and json_merge_fuzzer
# after about 30 s (a few features up to 85 s); json_file_fuzzer writes a
# file per input, runs ten times slower than the others and still grows at
# 140 s, so it gets the largest share.
declare -A share=([json_file_fuzzer]=50 [json_member_fuzzer]=22 [json_merge_fuzzer]=22
  [path_fuzzer]=6)
for name in "${targets[@]}"; do
  [[ -n ${share[$name]:-} ]] || die "no share of the time for $name: measure it and add it above"
done
((${#share[@]} == ${#targets[@]})) ||
  die "a share above names no target; the targets: ${targets[*]}"

mean=60
declare -A budget=()
for arg in "$@"; do
  if [[ $arg =~ ^[0-9]+$ ]]; then
    mean=$arg
  elif [[ $arg =~ ^([a-z_]+)=([0-9]+)$ && -n ${share[${BASH_REMATCH[1]}]:-} ]]; then
    budget[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  else
    usage_error "unknown argument '$arg'; targets: ${targets[*]}"
  fi
done
for name in "${targets[@]}"; do
  if [ -z "${budget[$name]:-}" ]; then
    seconds=$((mean * ${#targets[@]} * share[$name] / 100))
    budget[$name]=$((seconds > 0 ? seconds : 1))
  fi
done

bash scripts/install-deps.sh fuzz
# Crashing inputs are kept as artifacts; cores are not needed.
no_core_files

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- --no-print-directory >/dev/null

json_corpus=$ORVANE_JSON_CORPUS
if [ ! -d "$json_corpus" ]; then
  if [ "${ORVANE_REQUIRE_CORPUS:-}" = 1 ]; then
    echo "error: no JSON corpus at $json_corpus (ORVANE_REQUIRE_CORPUS=1)" >&2
    exit 1
  fi
  echo "warning: no JSON corpus at $json_corpus; the JSON fuzzers start from nothing" >&2
  json_corpus=
fi

export UBSAN_OPTIONS=print_stacktrace=1
# No allocation stacks while fuzzing: deeply nested JSON gives ever new stacks,
# which ASan keeps for good (memory grows past libFuzzer's limit within
# minutes) and which halve the speed. A failing input is replayed with them.
export ASAN_OPTIONS=malloc_context_size=0
failed=()
for name in "${targets[@]}"; do
  seconds=${budget[$name]}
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
