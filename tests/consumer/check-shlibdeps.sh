#!/usr/bin/env bash
# Usage: tests/consumer/check-shlibdeps.sh ROOT CONSUMER [DPKG_SHLIBDEPS_OPTION...]
# ROOT holds the runtime package unpacked with its control files in
# ROOT/DEBIAN (dpkg-deb -x, then -e). Checks that the package's symbols file
# is exactly what dpkg-gensymbols derives from the library in ROOT, then that
# dpkg-shlibdeps gives CONSUMER, a program linked against that library, a
# dependency on the package at least at its version. Prints the dependencies.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args_at_least 2 "$@"
root=$(cd "$1" && pwd)
consumer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
field() { sed -n "s/^$1: //p" "$root/DEBIAN/control"; }
package=$(field Package)
version=$(field Version)
arch=$(field Architecture)
# Named: dpkg-gensymbols searches only the host's library folders by itself.
library=$(find "$root/usr/lib" -name 'lib*.so*' -type f -print -quit)
make_work_dir
if ! (cd "$work" && dpkg-gensymbols -a"$arch" -c4 -p"$package" -v"$version" -P"$root" -e"$library" \
  -I"$root/DEBIAN/symbols" -O"$work/symbols" >"$work/gensymbols.log" 2>&1); then
  cat "$work/gensymbols.log" >&2
  echo "FAIL: $package's symbols file differs from what dpkg-gensymbols derives" >&2
  exit 1
fi
echo "symbols: $(grep -c '@' "$root/DEBIAN/symbols") symbols, as dpkg-gensymbols derives them"
# dpkg-shlibdeps reads the source's control file, which a consumer of
# packages need not have.
mkdir "$work/debian"
: >"$work/debian/control"
deps=$(cd "$work" && dpkg-shlibdeps -O "$@" "$consumer" 2>"$work/shlibdeps.log") || {
  cat "$work/shlibdeps.log" >&2
  exit 1
}
echo "consumer: ${deps#shlibs:Depends=}"
if [[ $deps != *"$package (>= $version)"* ]]; then
  cat "$work/shlibdeps.log" >&2
  echo "FAIL: dpkg-shlibdeps gives the consumer no dependency on $package (>= $version)" >&2
  exit 1
fi
