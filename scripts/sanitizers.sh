#!/usr/bin/env bash
# Usage: scripts/sanitizers.sh  (builds and runs the whole suite under ASan+UBSan, then under TSan)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh libasan8 libubsan1 libtsan2
# Crashing death tests and sanitizer aborts must not leave large cores behind.
ulimit -c 0

cmake --workflow --preset asan
cmake --workflow --preset tsan
