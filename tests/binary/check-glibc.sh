#!/usr/bin/env bash
# Usage: tests/binary/check-glibc.sh READELF LIBRARY EXPECTED
# Measures the oldest glibc that LIBRARY runs on: the newest GLIBC_ version
# among its version references (.gnu.version_r), which the loader demands of
# the libc it finds. Prints it with the symbols that need it, and the newest
# libstdc++ version referenced, and fails unless the glibc version is
# EXPECTED (the minimum the README states and the cross-built package
# depends on).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 3 "$@"
readelf=$1
library=$2
expected=$3

newest() { grep -oE "Name: $1_[0-9.]+" | sed "s/^Name: $1_//" | sort -uV | tail -n 1; }
needs=$("$readelf" -VW "$library" | sed -n '/^Version needs section/,$p')
glibc=$(newest GLIBC <<<"$needs")
glibcxx=$(newest GLIBCXX <<<"$needs")
if [ -z "$glibc" ]; then
  echo "FAIL: $library references no GLIBC_ version" >&2
  exit 1
fi
# Undefined dynamic symbols bound to that version, e.g. "name@GLIBC_2.34 (3)".
symbols=$("$readelf" --dyn-syms -W "$library" |
  awk -v v="@GLIBC_$glibc" '$7 == "UND" && index($8, v) { sub(/@.*/, "", $8); print $8 }' |
  sort -u | tr '\n' ' ')
echo "$(basename "$library") needs glibc >= $glibc (GLIBC_$glibc: ${symbols% }) and" \
  "libstdc++ >= GLIBCXX_${glibcxx:-none}"
if [ "$glibc" != "$expected" ]; then
  echo "FAIL: the stated glibc minimum is $expected, the library needs $glibc: correct" \
    "ORVANE_GLIBC_MINIMUM (cmake/Packaging.cmake) and the README" >&2
  exit 1
fi
