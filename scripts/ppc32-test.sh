#!/usr/bin/env bash
# Usage: scripts/ppc32-test.sh [cmake --workflow options, e.g. --fresh]  (builds the 32-bit PowerPC dependencies if needed, then runs the ppc32 workflow preset under qemu-ppc)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# One prefix for the dependency build and the preset, which reads it from here.
ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
export ORVANE_PPC32_PREFIX
scripts/ppc32-deps.sh
cmake --workflow --preset ppc32 "$@"
