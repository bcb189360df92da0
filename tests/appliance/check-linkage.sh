#!/usr/bin/env bash
# Usage: tests/appliance/check-linkage.sh READELF NM LIBRARY PLATFORM_LIBRARY...
# Checks that LIBRARY needs each PLATFORM_LIBRARY (a NEEDED entry) and takes
# every platform function from outside: each is an undefined dynamic symbol
# of LIBRARY, none is defined in it.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args_at_least 4 "$@"
readelf=$1
nm=$2
library=$3
shift 3

# The functions of orvane/platform/platform.h, as the dynamic symbol table
# names them.
functions=(QUENUserGetByUID QUENUserFree TROVCErrGet TROVGroupIsAdminGroupMem
  QUENACLPermGet QUENFSDirIsMntPoint '_Z22ResetCredentialsByName.*')

needed=$("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
defined=$("$nm" -D --defined-only "$library" | awk '{ print $NF }')
undefined=$("$nm" -D --undefined-only "$library" | awk '{ print $NF }')

status=0
for platform_library in "$@"; do
  if ! grep -qxF "$platform_library" <<<"$needed"; then
    echo "$library does not need $platform_library; NEEDED: ${needed//$'\n'/ }"
    status=1
  fi
done
for function in "${functions[@]}"; do
  if grep -qx "$function" <<<"$defined"; then
    echo "$library defines platform function $(grep -x "$function" <<<"$defined" | head -n 1)"
    status=1
  elif ! grep -qx "$function" <<<"$undefined"; then
    echo "$library does not use platform function $function"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "$library: needs $*; every platform function undefined in it"
exit $status
