#!/usr/bin/env bash
# Usage: scripts/update-exports.sh
# Builds the library (default preset) and rewrites cmake/exported-symbols.txt
# from its exported symbols; review and commit the diff with the interface change.
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

bash scripts/install-deps.sh binutils
cmake --preset default >/dev/null
cmake --build --preset default --target orvanecollector -- --no-print-directory >/dev/null
bash tests/abi/check-exports.sh --update nm build/default/liborvanecollector.so \
  cmake/exported-symbols.txt
git --no-pager diff --stat -- cmake/exported-symbols.txt 2>/dev/null || true
