#!/usr/bin/env bash
# Usage: scripts/appliance-test.sh [native] [ppc32]  (both when none given; runs the appliance workflow presets: the library built with ORVANE_PLATFORM=appliance against the emulated platform, its suite in the sandbox the launcher makes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

targets=("$@")
((${#targets[@]})) || targets=(native ppc32)
for target in "${targets[@]}"; do
  case $target in
    native)
      bash scripts/install-deps.sh
      cmake --workflow --preset appliance
      ;;
    ppc32)
      # The same prefix of target dependencies as scripts/ppc32-test.sh.
      ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
      export ORVANE_PPC32_PREFIX
      scripts/ppc32-deps.sh
      cmake --workflow --preset ppc32-appliance
      ;;
    *)
      echo "appliance-test: unknown target '$target' (native or ppc32)" >&2
      exit 2
      ;;
  esac
done
