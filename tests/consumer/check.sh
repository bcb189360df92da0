#!/usr/bin/env bash
# Usage: tests/consumer/check.sh BUILD_DIR WORK_DIR
# Installs the library from BUILD_DIR into WORK_DIR/prefix, then builds and
# runs the consumers against it (check-prefix.sh).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 2 "$@"
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
bash "$here/check-prefix.sh" "$work/prefix" "$work/consumers"
