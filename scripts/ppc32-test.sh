#!/usr/bin/env bash
# Usage: scripts/ppc32-test.sh [cmake --workflow options, e.g. --fresh]  (builds the 32-bit PowerPC dependencies if needed, then runs the ppc32 workflow preset under qemu-ppc)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# One prefix for the dependency build and the preset, which reads it from here.
ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
export ORVANE_PPC32_PREFIX
scripts/ppc32-deps.sh
cmake --workflow --preset ppc32 "$@"
