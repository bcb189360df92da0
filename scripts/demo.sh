#!/usr/bin/env bash
# Usage: scripts/demo.sh [UID...]
# Builds the library and runs the search service demo as root under the sandbox
# launcher, which gives it a private /var, the test users and a system log.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
for uid in "$@"; do
  [[ $uid =~ ^[0-9]+$ ]] || usage_error "not a user id: '$uid'"
done

require_root "the demo runs in the test sandbox"
bash scripts/install-deps.sh demo
cmake --preset default >/dev/null
# The demo's target brings the launcher's with it.
cmake --build --preset default --target search_service_demo -- --no-print-directory >/dev/null
ORVANE_REQUIRE_SANDBOX=1 exec build/default/tests/support/orvane_sandbox_launcher --syslog -- \
  build/default/examples/search_service_demo "$@"
