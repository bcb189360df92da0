#!/usr/bin/env bash
# Usage: scripts/sanitizers.sh  (builds and runs the whole suite under ASan+UBSan, then under TSan)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash scripts/install-deps.sh sanitizers
no_core_files

cmake --workflow --preset asan
cmake --workflow --preset tsan
