#!/usr/bin/env bash
# Usage: tests/binary/check-abi.sh [--update] ABIDW ABIDIFF LIBRARY HEADERS_DIR BASELINE
# Describes LIBRARY's binary interface with abidw (libabigail), its public
# types being those defined under HEADERS_DIR, and compares it with the
# committed description BASELINE using abidiff. Prints abidiff's report and
# fails on any change that is not a pure addition: a removed or changed
# function or variable, a changed type layout, size, vtable or SONAME.
# --update writes the description to BASELINE instead.
#
# The description leaves out what differs between checkouts and builds of
# the same interface: source locations, paths and the order of type ids.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
expect_args 5 "$@"
abidw=$1
abidiff=$2
library=$3
headers=$4
baseline=$5
make_work_dir

"$abidw" --headers-dir "$headers" --drop-private-types --no-corpus-path --no-show-locs \
  --no-comp-dir-path --type-id-style hash --out-file "$work/built.abi" "$library"
# Translation units are named by their source paths; keep the file names.
sed -i -E "s|(<abi-instr [^>]*path=')[^']*/|\1|" "$work/built.abi"

if [ "$update" -eq 1 ]; then
  cp "$work/built.abi" "$baseline"
  echo "Wrote the binary interface of $library to $baseline"
  exit 0
fi
if [ ! -f "$baseline" ]; then
  echo "FAIL: no baseline $baseline; run scripts/update-exports.sh" >&2
  exit 1
fi

# abidiff's status is a bit set: 1 error, 2 usage error, 4 some change,
# 8 an incompatible one. Additions count as changes too, so the verdict comes
# from a second run that leaves them out.
report=0
"$abidiff" "$baseline" "$work/built.abi" >"$work/report" 2>&1 || report=$?
verdict=0
"$abidiff" --no-added-syms "$baseline" "$work/built.abi" >/dev/null 2>&1 || verdict=$?
if [ "$report" -eq 0 ]; then
  echo "Binary interface unchanged against $(basename "$baseline")"
  exit 0
fi
cat "$work/report"
if [ "$verdict" -eq 0 ] && [ $((report & 3)) -eq 0 ]; then
  echo "Binary interface: additions only against $(basename "$baseline") (report above);" \
    "scripts/update-exports.sh records them"
  exit 0
fi
echo "FAIL: the binary interface of $library changed against $baseline (abidiff status" \
  "$report, report above). If the change is intended, it needs a new major version;" \
  "run scripts/update-exports.sh and commit the baseline." >&2
exit 1
