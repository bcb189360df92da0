#!/usr/bin/env bash
# Usage: scripts/test.sh [STEP...] | --from STEP | --list  (as root: installs what is missing, then runs the test suite's steps: all in order, the ones named, or those from STEP on; --list names them)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The steps in the order a full run takes them, and what each one checks.
steps=(lint ci release static-analysis asan tsan valgrind fuzz ppc32 release-ppc32 appliance)
declare -A titles=(
  [lint]="Formatting (clang-format) and shell scripts (shellcheck)"
  [ci]="Native build and tests"
  [release]="Release packages, unpacked and used by consumers (C++11, 14, 17; g++, clang++)"
  [static-analysis]="Static analysis: clang-tidy, cppcheck, the clang build with -Wthread-safety"
  [asan]="The suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  [tsan]="The suite under ThreadSanitizer"
  [valgrind]="The suite under Valgrind memcheck"
  [fuzz]="Fuzz targets, a bounded run each"
  [ppc32]="32-bit big-endian PowerPC build, tests under qemu-ppc"
  [release-ppc32]="Appliance release: packages and staging tree, consumers under qemu-ppc from that tree alone"
  [appliance]="Against the appliance's platform libraries (emulated), natively and on ppc32"
)

run_step() {
  case $1 in
    lint) bash scripts/lint.sh ;;
    ci)
      cmake --workflow --preset ci
      # The figures the fault and power-loss tests print (failure points
      # held, states generated), from the tests' full output that CTest keeps.
      grep -h '^\[ figures' build/ci/Testing/Temporary/LastTest.log || true
      ;;
    release) bash scripts/release.sh ;;
    static-analysis) bash scripts/static-analysis.sh ;;
    asan | tsan) bash scripts/sanitizers.sh "$1" ;;
    valgrind) bash scripts/valgrind.sh ;;
    fuzz) bash scripts/fuzz.sh "${ORVANE_FUZZ_SECONDS:-45}" ;;
    ppc32) bash scripts/ppc32-test.sh ;;
    release-ppc32) bash scripts/release.sh --ppc32 ;;
    appliance) bash scripts/appliance-test.sh ;;
  esac
}

# The usage line, after MESSAGE (when given) and the steps' names.
steps_usage() { usage_error "${1:+$1; }steps: ${steps[*]} (sanitizers: asan tsan)"; }

# Appends to `selected` the steps a name stands for: itself, or the
# sanitizers' pair.
select_step() {
  if [[ $1 == sanitizers ]]; then
    selected+=(asan tsan)
  elif [[ -n ${titles[$1]:-} ]]; then
    selected+=("$1")
  else
    steps_usage "unknown step $1"
  fi
}

selected=()
case ${1:-} in
  "")
    (($# == 0)) || steps_usage "unknown step ''"
    selected=("${steps[@]}")
    ;;
  --list)
    (($# == 1)) || steps_usage
    for step in "${steps[@]}"; do printf '%-16s %s\n' "$step" "${titles[$step]}"; done
    exit 0
    ;;
  --from)
    (($# == 2)) || steps_usage
    select_step "$2"
    first=${selected[0]}
    selected=()
    for step in "${steps[@]}"; do
      [[ $step == "$first" || ${#selected[@]} -gt 0 ]] && selected+=("$step")
    done
    ;;
  -h | --help) steps_usage ;;
  -*) steps_usage "unknown option $1" ;;
  *)
    for name in "$@"; do select_step "$name"; done
    ;;
esac

require_root "the suite's root tests run in the sandbox, and the steps install what they need"
bash scripts/install-deps.sh test
no_core_files

corpus_note=
if [ ! -d "$ORVANE_JSON_CORPUS" ]; then
  corpus_note="note: no JSON corpus at $ORVANE_JSON_CORPUS (the JSON parsing test suite's test_parsing files): RecordFile.JsonParsingCorpus skips and the JSON fuzzers start from nothing"
  echo "$corpus_note"
fi

for step in "${selected[@]}"; do
  log "${titles[$step]} [$step]"
  run_step "$step"
done

[ -z "$corpus_note" ] || echo "$corpus_note"
if ((${#selected[@]} == ${#steps[@]})); then
  log "All steps passed"
else
  log "Steps passed: ${selected[*]}"
fi
