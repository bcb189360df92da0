#!/usr/bin/env bash
# Usage: tests/binary/check-abi-installed.sh CMAKE BUILD_DIR INCLUDEDIR [--update] ABIDW ABIDIFF LIBRARY BASELINE
# check-abi.sh with the public headers as installed: installs the
# Development component of BUILD_DIR into a temporary prefix first and takes
# its INCLUDEDIR as the headers' folder.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args_at_least 7 "$@"
cmake=$1
build=$2
includedir=$3
shift 3
update=()
if [ "$1" = --update ]; then
  update=(--update)
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
make_work_dir
prefix=$work
"$cmake" --install "$build" --component Development --prefix "$prefix" >/dev/null
bash "$here/check-abi.sh" "${update[@]}" "$1" "$2" "$3" "$prefix/$includedir" "$4"
