# shellcheck shell=bash
# The preamble every check under tests/ shares, sourced as its first command
# (the path relative to the check's own folder):
#   # shellcheck source=tests/check_lib.sh
#   source "$(dirname "${BASH_SOURCE[0]}")/../check_lib.sh"
# - errexit, nounset and pipefail;
# - usage: prints the check's usage line (its second line) and exits 2;
# - expect_args N ARG... / expect_args_at_least N ARG...: usage unless the
#   check was given exactly (at least) N arguments;
# - make_work_dir: sets `work` to a new temporary folder, removed at exit.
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
