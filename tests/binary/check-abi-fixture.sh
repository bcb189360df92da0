#!/usr/bin/env bash
# Usage: tests/binary/check-abi-fixture.sh ABIDW ABIDIFF HEADERS GROWN_HEADERS BASE ADDED GROWN
# Runs the ABI check (check-abi.sh) over the fixture libraries of the error
# type (tests/binary/CMakeLists.txt): BASE as released, ADDED with one more
# exported function, GROWN with one more member in orvane::Error, whose
# header is under GROWN_HEADERS. Fails unless the check accepts exactly the
# cases below and its report names each change.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 7 "$@"
abidw=$1
abidiff=$2
headers=$3
grown_headers=$4
declare -A library=([base]=$5 [added]=$6 [grown]=$7)
declare -A library_headers=([base]=$headers [added]=$headers [grown]=$grown_headers)
here=$(cd "$(dirname "$0")" && pwd)
make_work_dir

for variant in base added; do
  bash "$here/check-abi.sh" --update "$abidw" "$abidiff" "${library[$variant]}" \
    "${library_headers[$variant]}" "$work/$variant.abi" >/dev/null
done

# Each case: name | baseline | library built | expected status | a line of the
# report (extended regular expression; empty: none needed).
cases=$(
  cat <<'TABLE'
no change|base|base|0|
an added function|base|added|0|1 Added function
a member added to orvane::Error|base|grown|1|type size changed from [0-9]+ to [0-9]+ \(in bits\)
a removed function|added|base|1|1 Removed function
TABLE
)

failed=0
while IFS='|' read -r what baseline built expected line; do
  status=0
  bash "$here/check-abi.sh" "$abidw" "$abidiff" "${library[$built]}" \
    "${library_headers[$built]}" "$work/$baseline.abi" >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL  $what: the check gave $status, expected $expected; its output:"
    sed 's/^/        /' "$work/out"
    failed=1
  elif [ -n "$line" ] && ! grep -Eq -- "$line" "$work/out"; then
    echo "FAIL  $what: the report lacks /$line/; it was:"
    sed 's/^/        /' "$work/out"
    failed=1
  else
    echo "ok    $what (status $status)"
  fi
done <<<"$cases"
exit "$failed"
