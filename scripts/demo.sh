#!/usr/bin/env bash
# Usage: scripts/demo.sh [UID...]
# Builds the library and runs the search service demo in the test sandbox (as root).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
for uid in "$@"; do
  [[ $uid =~ ^[0-9]+$ ]] || usage_error "not a user id: '$uid'"
done

bash scripts/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default --target search_service_demo -- --no-print-directory >/dev/null
exec build/default/examples/search_service_demo "$@"
