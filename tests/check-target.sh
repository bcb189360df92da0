#!/usr/bin/env bash
# Usage: tests/check-target.sh READELF LIBRARY CLASS DATA MACHINE
# Checks that LIBRARY is an ELF shared object of the given class (ELF32),
# data encoding (big endian) and machine (PowerPC).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
expect_args 5 "$@"
readelf=$1 lib=$2 class=$3 data=$4 machine=$5
header=$("$readelf" -h "$lib")
status=0
check() {
  local field=$1 want=$2 got
  got=$(printf '%s\n' "$header" | sed -n "s/^ *$field: *//p")
  if [[ "$got" == *"$want"* ]]; then
    echo "ok: $field is $got"
  else
    echo "FAIL: $field is '$got', expected '$want'"
    status=1
  fi
}
check Class "$class"
check Data "$data"
check Machine "$machine"
check Type "DYN"
exit $status
