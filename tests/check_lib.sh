# shellcheck shell=bash
# The preamble every check under tests/ shares, sourced as its first command
# (the path relative to the check's own folder):
#   # shellcheck source=tests/check_lib.sh
#   source "$(dirname "${BASH_SOURCE[0]}")/../check_lib.sh"
# - errexit, nounset and pipefail;
# - usage: prints the check's usage line (its second line) and exits 2;
# - expect_args N ARG... / expect_args_at_least N ARG...: usage unless the
#   check was given exactly (at least) N arguments;
# - make_work_dir: sets `work` to a new temporary folder, removed at exit;
# - find_packages FOLDER [ARCH]: sets `runtime` and `development` to the two
#   packages in FOLDER (of ARCH, any by default), or fails naming what lacks.
# - pkg_config_dir PKGCONFIG_DIR PREFIX WORK_DIR: prints the folder to give
#   pkg-config for the library's file in PKGCONFIG_DIR, installed under
#   PREFIX: that folder itself when the file names its prefix relative to
#   itself; when it names an absolute one (/usr, in the packages) and PREFIX
#   is a throw-away root's copy of it (ROOT/usr), a copy of the file in
#   WORK_DIR that names PREFIX instead.
set -euo pipefail

usage() {
  sed -n 2p "$0" >&2
  exit 2
}

expect_args() {
  local want=$1
  shift
  [ $# -eq "$want" ] || usage
}

expect_args_at_least() {
  local want=$1
  shift
  [ $# -ge "$want" ] || usage
}

make_work_dir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

find_packages() {
  local folder=$1 arch=${2:-*}
  runtime=$(find "$folder" -maxdepth 1 -name "liborvanecollector_*_$arch.deb" -print -quit)
  development=$(find "$folder" -maxdepth 1 -name "liborvanecollector-dev_*_$arch.deb" -print -quit)
  if [ -z "$runtime" ] || [ -z "$development" ]; then
    echo "FAIL: $folder lacks liborvanecollector_*_$arch.deb or liborvanecollector-dev_*_$arch.deb" >&2
    exit 1
  fi
}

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
