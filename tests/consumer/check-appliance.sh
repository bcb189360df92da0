#!/usr/bin/env bash
# Usage: tests/consumer/check-appliance.sh PACKAGE_DIR TREE PLATFORM_LIB_DIR WORK_DIR
# The appliance's consumer check, for the 32-bit PowerPC release: unpacks the
# runtime and development packages from PACKAGE_DIR into WORK_DIR/root,
# cross-builds the consumer against them through the CMake package and through
# pkg-config (jsoncpp from $ORVANE_PPC32_PREFIX), checks its dependency on the
# runtime package (check-shlibdeps.sh), then runs it under qemu-ppc as on the
# appliance: /var/packages/Orvane/target/lib holds only the staging tree
# TREE/lib and the platform libraries of PLATFORM_LIB_DIR, in a private mount
# namespace over a fresh /var, with no LD_LIBRARY_PATH. The program must find
# everything through RUNPATHs, its own included; without the tree's jsoncpp
# it must fail to load. Needs root (mount namespace).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 4 "$@"
packages=$1
tree=$(cd "$2" && pwd)
platform=$(cd "$3" && pwd)
work=$4
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../../cmake/toolchains/ppc32-linux-gnu.cmake
prefix=${ORVANE_PPC32_PREFIX:?ORVANE_PPC32_PREFIX: the prefix of scripts/ppc32-deps.sh}
sysroot=/usr/powerpc-linux-gnu
appliance_lib=/var/packages/Orvane/target/lib

find_packages "$packages" powerpc
rm -rf "$work"
mkdir -p "$work/root" "$work/src"
work=$(cd "$work" && pwd)
for deb in "$runtime" "$development"; do
  dpkg -x "$deb" "$work/root"
done
dpkg-deb -e "$runtime" "$work/root/DEBIAN"
lib=$(dirname "$(find "$work/root/usr" -name liborvanecollector.so -print -quit)")
version=$(dpkg-deb -f "$runtime" Version)
cp "$here/consumer.cc" "$here/collector_only.cc" "$work/src/"
cp "$here/CMakeLists.txt.in" "$work/src/CMakeLists.txt"
# The linker looks for the library's own needs (the platform libraries) where
# -rpath-link says, as the README tells integrators.
link_flags="-Wl,-rpath-link,$platform"

# The toolchain with the unpacked packages as one more root of the target's
# files, as a cross SDK with the packages installed in its sysroot. The
# program is built as it is installed: no build RPATH, only what the package
# gives.
cat >"$work/toolchain.cmake" <<EOF
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$work/root")
set(CMAKE_LIBRARY_ARCHITECTURE powerpc-linux-gnu)
EOF
cmake_consumer() {
  cmake -S "$work/src" -B "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DORVANE_PPC32_PREFIX="$prefix" -DCMAKE_SKIP_BUILD_RPATH=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$link_flags" && cmake --build "$work/cmake"
}
if ! cmake_consumer >"$work/cmake.log" 2>&1; then
  cat "$work/cmake.log" >&2
  echo "FAIL: the consumer did not build through the CMake package" >&2
  exit 1
fi
pc_dir=$(pkg_config_dir "$lib/pkgconfig" "$work/root/usr" "$work/pkgconfig")
PKG_CONFIG_LIBDIR="$pc_dir:$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR
# shellcheck disable=SC2046 # pkg-config's output is a word list
powerpc-linux-gnu-g++ -D_FILE_OFFSET_BITS=64 -Wall -Wextra -Werror \
  -DORVANE_EXPECTED_VERSION="\"$(pkg-config --modversion orvanecollector)\"" \
  "$work/src/consumer.cc" "$work/src/collector_only.cc" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs orvanecollector) "$link_flags"

bash "$here/check-shlibdeps.sh" "$work/root" "$work/cmake/consumer" -l"$lib" -l"$prefix/lib" \
  -l"$sysroot/lib" --ignore-missing-info

for program in "$work/cmake/consumer" "$work/pc-consumer"; do
  runpath=$(powerpc-linux-gnu-readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  if [[ $runpath != "$appliance_lib" ]]; then
    echo "FAIL: $program has RUNPATH '$runpath', not $appliance_lib" >&2
    exit 1
  fi
done

# Runs PROGRAM under qemu-ppc with the appliance's library folder holding the
# files given; prints its output and the loader's errors.
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_on_appliance() {
  env -u LD_LIBRARY_PATH unshare --mount --propagation private sh -c '
    set -e
    sysroot=$1 dir=$2 program=$3
    shift 3
    mount -t tmpfs tmpfs /var
    mkdir -p "$dir"
    cp -P "$@" "$dir/"
    exec qemu-ppc -L "$sysroot" "$program"' sh "$sysroot" "$appliance_lib" "$@" 2>&1
}

shopt -s nullglob
tree_files=("$tree"/lib/*)
platform_files=("$platform"/*.so*)
without_jsoncpp=()
for f in "${tree_files[@]}"; do
  [[ $f == */libjsoncpp.so* ]] || without_jsoncpp+=("$f")
done
for program in "$work/cmake/consumer" "$work/pc-consumer"; do
  if ! out=$(run_on_appliance "$program" "${tree_files[@]}" "${platform_files[@]}"); then
    printf '%s\n' "$out" >&2
    echo "FAIL: $program did not run from the staging tree" >&2
    exit 1
  fi
  echo "ok    ${program#"$work"/} from the staging tree: $out"
  if out=$(run_on_appliance "$program" "${without_jsoncpp[@]}" "${platform_files[@]}") ||
    [[ $out != *"libjsoncpp.so.25: cannot open shared object file"* ]]; then
    printf '%s\n' "$out" >&2
    echo "FAIL: $program ran or failed otherwise without the tree's jsoncpp" >&2
    exit 1
  fi
done
echo "Appliance consumers of $version: ok (CMake and pkg-config; run from $tree/lib and the platform libraries alone)"
