#!/usr/bin/env bash
# Usage: scripts/sanitizers.sh  (builds and runs the whole suite under ASan+UBSan, then under TSan)
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

bash scripts/install-deps.sh libasan8 libubsan1 libtsan2
# Crashing death tests and sanitizer aborts must not leave large cores behind.
ulimit -c 0

cmake --workflow --preset asan
cmake --workflow --preset tsan
