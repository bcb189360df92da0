#!/usr/bin/env bash
# Usage: scripts/test.sh
# Installs what is missing, then builds and runs the whole test suite (as root).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash scripts/install-deps.sh test
no_core_files

corpus=${ORVANE_JSON_CORPUS_DIR:-../shared/testdata/json-parsing}
corpus_note=
if [ ! -d "$corpus" ]; then
  corpus_note="note: no JSON corpus at $corpus (the JSON parsing test suite's test_parsing files): Registry.JsonParsingCorpus skips and the JSON fuzzers start from nothing"
  echo "$corpus_note"
fi

echo "== Formatting (clang-format) and shell scripts (shellcheck)"
bash scripts/lint.sh

echo "== Native build and tests"
cmake --workflow --preset ci
# The figures the fault and power-loss tests print (failure points held,
# states generated), from the tests' full output that CTest keeps.
grep -h '^\[ figures' build/ci/Testing/Temporary/LastTest.log || true

echo "== Release packages, unpacked and used by consumers (C++11, 14, 17; g++, clang++)"
bash scripts/release.sh

echo "== Static analysis: clang-tidy, cppcheck, the clang build with -Wthread-safety"
bash scripts/static-analysis.sh

echo "== The suite under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer"
bash scripts/sanitizers.sh

echo "== The suite under Valgrind memcheck"
bash scripts/valgrind.sh

echo "== Fuzz targets, a bounded run each"
bash scripts/fuzz.sh "${ORVANE_FUZZ_SECONDS:-45}"

echo "== 32-bit big-endian PowerPC build, tests under qemu-ppc"
bash scripts/ppc32-test.sh

echo "== Against the appliance's platform libraries (emulated), natively and on ppc32"
bash scripts/appliance-test.sh

[ -z "$corpus_note" ] || echo "$corpus_note"
echo "== All steps passed"
