#!/usr/bin/env bash
# Usage: scripts/install-deps.sh [EXTRA_PACKAGE...]
# Installs the Debian packages the build and tests need, when missing (as root).
set -euo pipefail

packages=(cmake make g++ pkg-config libjsoncpp-dev libgtest-dev libgmock-dev googletest
  libbenchmark-dev acl util-linux clang abigail-tools dpkg-dev file "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
