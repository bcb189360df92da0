#!/usr/bin/env bash
# Usage: scripts/demo.sh [UID...]
# Builds the library and runs the search service demo in the test sandbox (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target search_service_demo -- --no-print-directory >/dev/null
exec build/default/collector/search_service_demo "$@"
