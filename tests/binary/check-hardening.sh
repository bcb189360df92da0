#!/usr/bin/env bash
# Usage: tests/binary/check-hardening.sh READELF LIBRARY optimised|unoptimised
# Reads LIBRARY's ELF headers, dynamic section and dynamic symbols and checks
# each property in the table below; prints one line per check and fails when
# any does not hold. Fortified calls are checked in optimised builds only.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [ $# -ne 3 ] || [[ $3 != optimised && $3 != unoptimised ]]; then
  usage
fi
readelf=$1
library=$2
build=$3

segments=$("$readelf" -lW "$library")
dynamic=$("$readelf" -dW "$library")
# Undefined dynamic symbols: what the library imports, one name a line,
# without version suffixes.
imports=$("$readelf" -W --dyn-syms "$library" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
# The flags of the GNU_STACK segment (between the five numbers and the
# alignment); empty when there is no such segment.
# shellcheck disable=SC2034 # read as ${!source} below
stack_flags=$(sed -nE 's/^ *GNU_STACK( +0x[[:xdigit:]]+){5} (.*) 0x[[:xdigit:]]+$/\2/p' \
  <<<"$segments")
# Dynamic tags that name a string, as "TAG value" lines.
strings=$(sed -nE 's/^ *0x[[:xdigit:]]+ \(([A-Z_]+)\) +[^[]*\[(.*)\]$/\1 \2/p' <<<"$dynamic")

# Each check: what it shows | the builds it applies to | what it reads |
# how it judges | its argument (last, so it may hold '|'). "has" and
# "lacks": some line of the text `source` matches the extended regular
# expression, or none does; "is": the values of dynamic tag `source`, one a
# line, are exactly the argument (an empty argument: the tag is absent).
checks=$(
  cat <<'TABLE'
ELF type is DYN (shared object)|any|segments|has|^Elf file type is DYN
GNU_RELRO segment present|any|segments|has|^ *GNU_RELRO[[:space:]]
bound now (BIND_NOW or FLAGS_1 NOW), so RELRO covers the GOT|any|dynamic|has|\((BIND_NOW|FLAGS)\).*BIND_NOW|\(FLAGS_1\).*[[:space:]]NOW([[:space:]]|$)
GNU_STACK segment present|any|segments|has|^ *GNU_STACK[[:space:]]
stack not executable (GNU_STACK without E)|any|stack_flags|lacks|E
no text relocations (position-independent code)|any|dynamic|lacks|TEXTREL
DT_SONAME is exactly liborvanecollector.so|any|SONAME|is|liborvanecollector.so
DT_RUNPATH is exactly /var/packages/Orvane/target/lib|any|RUNPATH|is|/var/packages/Orvane/target/lib
no DT_RPATH (the search path is RUNPATH)|any|RPATH|is|
stack protector in use (__stack_chk_fail imported)|any|imports|has|^__stack_chk_fail$
fortified libc calls in use (some __*_chk imported)|optimised|imports|has|^__[[:alnum:]_]+_chk$
TABLE
)

failed=0
while IFS='|' read -r what when source kind argument; do
  if [[ $when == optimised && $build != optimised ]]; then
    echo "skip  $what: not an optimised build"
    continue
  fi
  case $kind in
    has) grep -Eq -- "$argument" <<<"${!source}" && ok=1 || ok=0 ;;
    lacks) grep -Eq -- "$argument" <<<"${!source}" && ok=0 || ok=1 ;;
    is)
      values=$(sed -n "s/^$source //p" <<<"$strings")
      [[ $values == "$argument" ]] && ok=1 || ok=0
      [ "$ok" -eq 1 ] || what+=" (found: ${values:-none})"
      ;;
  esac
  if [ "$ok" -eq 1 ]; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    failed=1
  fi
done <<<"$checks"

if [ "$failed" -ne 0 ]; then
  printf '\n%s\n%s\n\nImported checking functions: %s\n' "$segments" "$dynamic" \
    "$(grep _chk <<<"$imports" | tr '\n' ' ')" >&2
  echo "FAIL: $library is missing hardening (lines marked FAIL above)" >&2
fi
exit "$failed"
