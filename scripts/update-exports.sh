#!/usr/bin/env bash
# Usage: scripts/update-exports.sh
# Builds the library (default preset) and rewrites cmake/exported-symbols.txt
# from its exported symbols; review and commit the diff with the interface change.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash scripts/install-deps.sh exports
cmake --preset default >/dev/null
cmake --build --preset default --target orvanecollector -- --no-print-directory >/dev/null
bash tests/abi/check-exports.sh --update nm build/default/liborvanecollector.so \
  cmake/exported-symbols.txt
git --no-pager diff --stat -- cmake/exported-symbols.txt 2>/dev/null || true
