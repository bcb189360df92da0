#!/usr/bin/env bash
# Usage: scripts/update-exports.sh [--ppc32]
# Builds the library (default preset: g++, RelWithDebInfo) and rewrites from
# it what the interface checks compare with: cmake/exported-symbols.txt (the
# exported names) and cmake/abi/liborvanecollector.x86_64.abi (abidw's
# description of the binary interface, for the host's processor). --ppc32
# also rewrites cmake/abi/liborvanecollector.powerpc.abi from the ppc32
# preset's build. Review and commit the diff with the interface change.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ppc32=0
if optional_flag --ppc32 "$@"; then ppc32=1; fi

bash scripts/install-deps.sh exports
# The build knows its processor and so the baseline's name.
abi_baseline() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --target orvane_abi_baseline_update -- --no-print-directory |
    grep '^Wrote '
  # A new baseline file registers its test only when configured again.
  cmake --preset "$1" >/dev/null
}

abi_baseline default
bash tests/binary/check-exports.sh --update nm build/default/liborvanecollector.so \
  cmake/exported-symbols.txt
if ((ppc32)); then
  ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
  export ORVANE_PPC32_PREFIX
  scripts/ppc32-deps.sh
  abi_baseline ppc32
fi
git --no-pager diff --stat -- cmake/exported-symbols.txt cmake/abi 2>/dev/null || true
