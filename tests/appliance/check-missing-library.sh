#!/usr/bin/env bash
# Usage: tests/appliance/check-missing-library.sh CMAKE SOURCE_DIR WORK_DIR
# Configures SOURCE_DIR with ORVANE_PLATFORM=appliance against a platform
# root that lacks two of the four libraries: the configure step must fail and
# name exactly those two.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 3 "$@"
cmake=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work/root/lib"
# Present: only their names are looked for at configure time.
touch "$work/root/lib/libquensdk.so.6" "$work/root/lib/libquencore.so.6"

if "$cmake" -S "$source" -B "$work/build" -DORVANE_PLATFORM=appliance \
    -DORVANE_PLATFORM_ROOT="$work/root" -DORVANE_BUILD_TESTS=OFF >"$work/out" 2>&1; then
  cat "$work/out"
  echo "configure succeeded without libquencredentials.so.6 and libquenacl.so"
  exit 1
fi
# CMake wraps the message: compare it as one line.
if ! tr -s ' \n' '  ' <"$work/out" |
    grep -qF "cannot find the platform library file(s) libquencredentials.so.6, libquenacl.so. "; then
  cat "$work/out"
  echo "configure failed, but without naming exactly the two missing libraries"
  exit 1
fi
grep -A3 "CMake Error" "$work/out"
