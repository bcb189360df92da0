#!/usr/bin/env bash
# Usage: scripts/sanitizers.sh [asan] [tsan]  (builds and runs the whole suite under ASan+UBSan, then under TSan; only the ones named when any are)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

presets=("$@")
((${#presets[@]})) || presets=(asan tsan)
for preset in "${presets[@]}"; do
  [[ $preset == asan || $preset == tsan ]] || usage_error "unknown sanitizer build '$preset' (asan or tsan)"
done

bash scripts/install-deps.sh sanitizers
no_core_files

for preset in "${presets[@]}"; do
  cmake --workflow --preset "$preset"
done
