#!/usr/bin/env bash
# Usage: scripts/ppc32-test.sh [--fresh]  (builds the 32-bit PowerPC dependencies if needed, then runs the ppc32 workflow preset under qemu-ppc)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# --fresh is the one option of cmake --workflow that the preset leaves open.
optional_flag --fresh "$@" || true

# One prefix for the dependency build and the preset, which reads it from here.
ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
export ORVANE_PPC32_PREFIX
scripts/ppc32-deps.sh
cmake --workflow --preset ppc32 "$@"
