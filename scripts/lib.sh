# shellcheck shell=bash
# The preamble of every script under scripts/ and every check under tests/,
# sourced as its first command (the path relative to the file's own folder):
#   # shellcheck source=scripts/lib.sh
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"   (tests/*/)
# Every file that sources it gets errexit, nounset and pipefail, and the
# helpers below. A script of this folder also gets:
# - the repository root as working directory, wherever it was started;
# - one build job and one test per core (the presets leave the count to
#   CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL; a caller's value stays);
# - ORVANE_JSON_CORPUS: the public JSON parsing corpus the JSON tests and
#   fuzzers read, beside the clone unless ORVANE_JSON_CORPUS_DIR names another
#   copy (the build's ORVANE_JSON_CORPUS_DIR has the same default).
# A check under tests/ keeps its caller's folder and environment: the paths
# it is given are relative to that folder.
set -euo pipefail

ORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ $(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd) == "$ORVANE_ROOT/scripts" ]]; then
  cd "$ORVANE_ROOT"
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
  # shellcheck disable=SC2034 # read by the scripts
  ORVANE_JSON_CORPUS=${ORVANE_JSON_CORPUS_DIR:-../shared/testdata/json-parsing}
fi

# A progress line on standard error.
log() { printf '== %s\n' "$*" >&2; }

# Prints "<script>: <message>" on standard error and exits with status 1.
die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# Prints the usage line (the script's second line, without its "# ") on
# standard error and exits with status 2.
usage() {
  sed -n '2s/^# //p' "$0" >&2
  exit 2
}

# usage_error MESSAGE: "<script>: MESSAGE", then usage.
usage_error() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  usage
}

# expect_args N ARG... / expect_args_at_least N ARG...: usage unless exactly
# (at least) N arguments follow N.
expect_args() {
  local want=$1
  shift
  (($# == want)) || usage
}

expect_args_at_least() {
  local want=$1
  shift
  (($# >= want)) || usage
}

# optional_flag FLAG ARG...: for a script whose one argument, optional, is
# FLAG: true when ARG is FLAG, false when there is no ARG; usage otherwise.
optional_flag() {
  local flag=$1
  shift
  (($#)) || return 1
  [[ $# -eq 1 && $1 == "$flag" ]] || usage
}

# Stops unless the script runs as root; the message says what needs it.
require_root() {
  [[ $EUID -eq 0 ]] || die "run as root: $*"
}

# Crashing death tests and sanitizer aborts must not leave large cores behind.
no_core_files() { ulimit -c 0; }

# remove_at_exit PATH...: removes each PATH when the script exits.
orvane_removed_at_exit=()
remove_at_exit() {
  orvane_removed_at_exit+=("$@")
  trap 'rm -rf "${orvane_removed_at_exit[@]}"' EXIT
}

# Sets `work` to a new folder under $TMPDIR (/tmp), named after the script
# (orvane-release.XXXXXX for release.sh), removed at exit.
make_work_dir() {
  local name=${0##*/}
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-${name%.sh}.XXXXXX")
  remove_at_exit "$work"
}

# find_packages FOLDER [ARCH]: sets `runtime` and `development` to the two
# packages in FOLDER (of ARCH, any by default), or fails naming what lacks.
find_packages() {
  local folder=$1 arch=${2:-*}
  runtime=$(find "$folder" -maxdepth 1 -name "liborvanecollector_*_$arch.deb" -print -quit)
  development=$(find "$folder" -maxdepth 1 -name "liborvanecollector-dev_*_$arch.deb" -print -quit)
  if [ -z "$runtime" ] || [ -z "$development" ]; then
    echo "FAIL: $folder lacks liborvanecollector_*_$arch.deb or liborvanecollector-dev_*_$arch.deb" >&2
    exit 1
  fi
}

# pkg_config_dir PKGCONFIG_DIR PREFIX WORK_DIR: prints the folder to give
# pkg-config for the library's file in PKGCONFIG_DIR, installed under PREFIX:
# that folder itself when the file names its prefix relative to itself; when
# it names an absolute one (/usr, in the packages) and PREFIX is a throw-away
# root's copy of it (ROOT/usr), a copy of the file in WORK_DIR that names
# PREFIX instead.
pkg_config_dir() {
  local dir=$1 prefix=$2 out=$3 pc_prefix
  pc_prefix=$(sed -n 's/^prefix=//p' "$dir/orvanecollector.pc")
  if [[ $pc_prefix != /* ]]; then
    printf '%s\n' "$dir"
    return
  fi
  if [[ $prefix != *"$pc_prefix" ]]; then
    echo "FAIL: $dir/orvanecollector.pc names prefix $pc_prefix, not under $prefix" >&2
    exit 1
  fi
  mkdir -p "$out"
  sed "s|^prefix=.*|prefix=$prefix|" "$dir/orvanecollector.pc" >"$out/orvanecollector.pc"
  printf '%s\n' "$out"
}
