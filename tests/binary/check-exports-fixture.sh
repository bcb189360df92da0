#!/usr/bin/env bash
# Usage: tests/binary/check-exports-fixture.sh [--cross] NM FIXTURE_LIBRARY
# Runs the export check over the fixture library (exports_fixture.cc) and
# fails unless it rejects exactly the symbols outside namespace orvane and
# lists every symbol, the easily misread ones in orvane included.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cross=()
if [ "${1:-}" = --cross ]; then
  cross=(--cross)
  shift
fi
expect_args 2 "$@"
nm=$1
fixture=$2
here=$(cd "$(dirname "$0")" && pwd)
make_work_dir

# In namespace orvane, however the demangled name begins.
cat >"$work/accepted" <<'TABLE'
VTT for orvane::Shared
bool orvane::Is<int>()
guard variable for orvane::Cached[abi:cxx11]()::cached
non-virtual thunk to orvane::Thing::Two() const
non-virtual thunk to orvane::Thing::~Thing()
orvane::Cached[abi:cxx11]()::cached
orvane::CachedSize()
orvane::First::One() const
orvane::First::~First()
orvane::Second::Two() const
orvane::Second::~Second()
orvane::Shared::One() const
orvane::Shared::~Shared()
orvane::Thing::Two() const
orvane::Thing::operator bool() const
orvane::Thing::~Thing()
std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > orvane::Name<int>()
typeinfo for orvane::First
typeinfo for orvane::Second
typeinfo for orvane::Shared
typeinfo for orvane::Thing
typeinfo name for orvane::First
typeinfo name for orvane::Second
typeinfo name for orvane::Shared
typeinfo name for orvane::Thing
virtual thunk to orvane::Shared::One() const
virtual thunk to orvane::Shared::~Shared()
void (*orvane::Handler<int>())()
vtable for orvane::First
vtable for orvane::Second
vtable for orvane::Shared
vtable for orvane::Thing
TABLE

# Outside it, though each names orvane.
cat >"$work/rejected" <<'TABLE'
GlobalOrvaneFunction()
bool leak::Take<orvane::Thing>(orvane::Thing const&)
leak::Base::~Base()
orvane_c_function
orvanex::Tool()
std::hash<orvane::Thing>::operator()(orvane::Thing const&) const
typeinfo for leak::Base
typeinfo name for leak::Base
vtable for leak::Base
TABLE

status=0
bash "$here/check-exports.sh" "${cross[@]}" --update "$nm" "$fixture" "$work/listed" \
  >"$work/stdout" 2>"$work/stderr" || status=$?
if [ "$status" -eq 77 ]; then
  cat "$work/stdout"
  exit 77
fi
if [ "$status" -ne 1 ]; then
  cat "$work/stderr" >&2
  echo "FAIL: the export check should fail (1) on the fixture, it gave $status" >&2
  exit 1
fi

failed=0
sed -n 's/^  \(.*\)   \[[^]]*\]$/\1/p' "$work/stderr" | LC_ALL=C sort -u >"$work/reported"
if ! diff -u --label rejected --label reported <(LC_ALL=C sort "$work/rejected") \
  "$work/reported"; then
  echo "FAIL: the symbols reported outside namespace orvane are not the expected ones" >&2
  failed=1
fi
if ! diff -u --label expected --label listed \
  <(LC_ALL=C sort -u "$work/accepted" "$work/rejected") "$work/listed"; then
  echo "FAIL: the listed symbols are not the fixture's symbols" >&2
  failed=1
fi
exit "$failed"
