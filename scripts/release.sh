#!/usr/bin/env bash
# Usage: scripts/release.sh [--ppc32]
# Builds the release packages from a fresh configure (workflow preset
# release: Release, no tests, stripped) into build/release/packages, then
# checks them as a consumer receives them: both unpacked into a throw-away
# root, the consumers built and run against that tree
# (tests/consumer/check-packages.sh).
# --ppc32 builds the appliance's packages instead (preset release-ppc32, into
# build/release-ppc32/packages), against the emulated platform libraries in
# build/release-ppc32-platform; they are listed, not run.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [[ ${1:-} == --ppc32 ]]; then
  ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
  export ORVANE_PPC32_PREFIX
  scripts/ppc32-deps.sh
  cmake --workflow --preset release-ppc32 --fresh
  for deb in build/release-ppc32/packages/*.deb; do
    echo "$deb: $(dpkg-deb -f "$deb" Architecture), Depends: $(dpkg-deb -f "$deb" Depends)"
  done
  exit 0
fi
bash scripts/install-deps.sh release
cmake --workflow --preset release --fresh
bash tests/consumer/check-packages.sh build/release/packages build/release/package-check
