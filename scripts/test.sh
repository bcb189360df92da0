#!/usr/bin/env bash
# Usage: scripts/test.sh
# Installs what is missing, then builds and runs the whole test suite (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

bash scripts/install-deps.sh
# Crashing death tests must not leave large cores behind.
ulimit -c 0

echo "== Native build and tests"
cmake --workflow --preset ci

echo "== Release packages, unpacked and used by consumers (C++11, 14, 17; g++, clang++)"
bash scripts/release.sh

echo "== Static analysis: clang-tidy and cppcheck"
bash scripts/static-analysis.sh

echo "== The suite under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer"
bash scripts/sanitizers.sh

echo "== The suite under Valgrind memcheck"
bash scripts/valgrind.sh

echo "== Fuzz targets, a bounded run each"
bash scripts/fuzz.sh "${ORVANE_FUZZ_SECONDS:-45}"

echo "== 32-bit big-endian PowerPC build, tests under qemu-ppc"
bash scripts/ppc32-test.sh
