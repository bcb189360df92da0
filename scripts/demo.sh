#!/usr/bin/env bash
# Usage: scripts/demo.sh [UID...]
# Builds the library and runs the search service demo in the test sandbox (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target search_service_demo -- --no-print-directory >/dev/null
exec build/default/collector/search_service_demo "$@"
