#!/usr/bin/env bash
# Usage: scripts/appliance-test.sh [native] [ppc32]  (both when none given: the appliance workflow presets, the library built with ORVANE_PLATFORM=appliance against the emulated platform and its suite run in the sandbox the launcher makes)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

targets=("$@")
((${#targets[@]})) || targets=(native ppc32)
for target in "${targets[@]}"; do
  [[ $target == native || $target == ppc32 ]] ||
    usage_error "unknown target '$target' (native or ppc32)"
done
for target in "${targets[@]}"; do
  case $target in
    native)
      bash scripts/install-deps.sh test
      cmake --workflow --preset appliance
      ;;
    ppc32)
      # The same prefix of target dependencies as scripts/ppc32-test.sh.
      ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
      export ORVANE_PPC32_PREFIX
      scripts/ppc32-deps.sh
      cmake --workflow --preset ppc32-appliance
      ;;
  esac
done
