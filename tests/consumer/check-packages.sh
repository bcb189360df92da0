#!/usr/bin/env bash
# Usage: tests/consumer/check-packages.sh PACKAGE_DIR WORK_DIR
# Unpacks the runtime and the development Debian package from PACKAGE_DIR
# (what the release workflow made) into the throw-away root WORK_DIR/root,
# checks the development package's dependency on the runtime package of its
# own version and the flags that pkg-config gives from its file once installed,
# then builds and runs the consumers against WORK_DIR/root/usr
# (check-prefix.sh), and checks the dependency that dpkg-shlibdeps derives for
# one of them from the runtime package's symbols file (check-shlibdeps.sh).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 2 "$@"
packages=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
find_packages "$packages"
rm -rf "$work"
mkdir -p "$work/root"
for deb in "$runtime" "$development"; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg -x "$deb" "$work/root"
done
dpkg-deb -e "$runtime" "$work/root/DEBIAN"

version=$(dpkg-deb -f "$runtime" Version)
if ! dpkg-deb -f "$development" Depends | grep -Fq "liborvanecollector (= $version)"; then
  echo "FAIL: the development package does not depend on liborvanecollector (= $version)" >&2
  exit 1
fi
# Installed, the pkg-config file names /usr: pkg-config leaves out the
# system's own folders, and no path has a "//" or "..".
pc_dir=$(dirname "$(find "$work/root/usr/lib" -name orvanecollector.pc -print -quit)")
pc_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs orvanecollector)
echo "pkg-config, installed: $pc_flags"
for flag in $pc_flags; do
  case $flag in
    -I/usr/include | -L/usr/lib* | *//* | */..*)
      echo "FAIL: pkg-config gives the installed package's consumers '$flag'" >&2
      exit 1
      ;;
  esac
done
bash "$here/check-prefix.sh" "$work/root/usr" "$work/consumers"
bash "$here/check-shlibdeps.sh" "$work/root" "$work/consumers/cmake-g++-c++17/consumer"
