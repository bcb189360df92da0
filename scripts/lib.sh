# shellcheck shell=bash
# The conventions every script here shares, sourced as its first command:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# - errexit, nounset and pipefail;
# - the repository root as working directory, wherever the script was started;
# - one build job and one test per core (the presets leave the count to
#   CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL; a caller's value stays);
# - the helpers below.
set -euo pipefail

ORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ORVANE_ROOT"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# A progress line on standard error.
log() { printf '== %s\n' "$*" >&2; }

# Prints "<script>: <message>" on standard error and exits with status 1.
die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# Stops unless the script runs as root; the message says what needs it.
require_root() {
  [[ $EUID -eq 0 ]] || die "run as root: $*"
}

# Crashing death tests and sanitizer aborts must not leave large cores behind.
no_core_files() { ulimit -c 0; }
