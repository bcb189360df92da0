#!/usr/bin/env bash
# Usage: tests/binary/check-exports.sh [--update] [--cross] NM LIBRARY LIST
# Compares the defined dynamic symbols of LIBRARY (demangled, sorted, unique)
# with LIST and fails with a unified diff when they differ; --update rewrites
# LIST instead. Either way it fails when a symbol lies outside namespace
# orvane. With --cross, an NM that is missing or cannot read LIBRARY skips
# the check (exit 77) instead of failing it.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

update=0
cross=0
while [ $# -gt 0 ]; do
  case $1 in
    --update) update=1 ;;
    --cross) cross=1 ;;
    *) break ;;
  esac
  shift
done
expect_args 3 "$@"
nm=$1
library=$2
list=$3

# Only an nm that can read the library's format gives a meaningful answer.
if ! mangled=$("$nm" -D --defined-only "$library" 2>/dev/null); then
  why=$("$nm" -D --defined-only "$library" 2>&1 >/dev/null | head -n 3 || true)
  if [ "$cross" -eq 1 ]; then
    echo "SKIP: '$nm' cannot read $library: $why"
    exit 77
  fi
  echo "FAIL: '$nm' cannot read $library: $why" >&2
  exit 1
fi

# The symbol name is everything after the address and the type letter;
# demangled names contain spaces. A version suffix (name@VERSION) is dropped.
names() { sed -E 's/^[[:xdigit:]]* *[[:alpha:]] //; s/@.*$//'; }

status=0

# Namespace membership is judged on the mangled names, where the encoding
# starts with the entity's scope whatever it is: a template instance's return
# type comes after its name, std::vector<orvane::X> starts with St, and an
# extern "C" name is not mangled at all. Accepted: a name nested in orvane
# (N, cv and ref qualifiers, then 6orvane), also as the vtable, VTT,
# construction vtable, typeinfo, typeinfo name, TLS wrapper or init of one,
# a thunk to one, or a local entity, guard variable or reference temporary
# within one.
in_orvane='^_Z(T[VTISWHC]|Thn?[0-9]+_|Tvn?[0-9]+_n?[0-9]+_|GV|GR)?Z?N[rVK]*[RO]?6orvane'
demangled=$("$nm" -DC --defined-only "$library" | names)
# nm lists the symbols in the same order either way: pair each mangled name
# with its demangled form for the message.
foreign=$(paste <(names <<<"$mangled") <(printf '%s\n' "$demangled") |
  awk -F'\t' -v accepted="$in_orvane" '$1 !~ accepted { print "  " $2 "   [" $1 "]" }')
if [ -n "$foreign" ]; then
  echo "FAIL: symbols outside namespace orvane are exported:" >&2
  printf '%s\n' "$foreign" >&2
  status=1
fi

actual=$(LC_ALL=C sort -u <<<"$demangled")

if [ "$update" -eq 1 ]; then
  printf '%s\n' "$actual" >"$list"
  echo "Wrote $(wc -l <"$list") symbols to $list"
  exit "$status"
fi

if ! diff -u --label "$list (committed)" --label "$library (built)" "$list" - <<<"$actual"; then
  echo "FAIL: the library's exported symbols differ from $list (diff above: - committed," \
    "+ built). If the interface change is intended, run scripts/update-exports.sh and" \
    "commit the list." >&2
  status=1
fi
exit "$status"
