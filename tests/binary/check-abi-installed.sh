#!/usr/bin/env bash
# Usage: tests/binary/check-abi-installed.sh CMAKE BUILD_DIR INCLUDEDIR [--update] ABIDW ABIDIFF LIBRARY BASELINE
# check-abi.sh with the public headers as installed: installs the
# Development component of BUILD_DIR into a temporary prefix first and takes
# its INCLUDEDIR as the headers' folder.
set -euo pipefail
if [ $# -lt 7 ]; then
  sed -n 2p "$0" >&2
  exit 2
fi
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
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --component Development --prefix "$prefix" >/dev/null
bash "$here/check-abi.sh" "${update[@]}" "$1" "$2" "$3" "$prefix/$includedir" "$4"
