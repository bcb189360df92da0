#!/usr/bin/env bash
# Usage: tests/consumer/check-prefix.sh PREFIX WORK_DIR
# Builds and runs the consumer (consumer.cc, collector_only.cc) against the
# library installed under PREFIX, through the CMake package and through
# pkg-config, with g++ and clang++ at -std=c++11, c++14 and c++17 each, with
# -pedantic-errors and warnings as errors. The consumer checks that
# <orvane/version.h> agrees with the version the package reports. Prints one
# line per build; on a failure also its log, and fails.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
expect_args 2 "$@"
prefix=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/src"
library=$(find "$prefix" -name liborvanecollector.so -print -quit)
if [ -z "$library" ]; then
  echo "FAIL: no liborvanecollector.so under $prefix" >&2
  exit 1
fi
lib=$(dirname "$library")
cp "$here/consumer.cc" "$here/collector_only.cc" "$work/src/"
cp "$here/CMakeLists.txt.in" "$work/src/CMakeLists.txt"
PKG_CONFIG_PATH=$(pkg_config_dir "$lib/pkgconfig" "$prefix" "$work/pkgconfig")
export PKG_CONFIG_PATH
version=$(pkg-config --modversion orvanecollector)
pc_libs=$(pkg-config --libs orvanecollector)

compilers=(g++)
# A sanitized library's runtime is gcc's: clang cannot link against it.
if command -v clang++ >/dev/null && [[ "$pc_libs" != *-fsanitize* ]]; then
  compilers+=(clang++)
fi
flags="-pedantic-errors -Wall -Wextra -Werror"

# One build and run: NAME COMMAND...; output to NAME.log.
run() {
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    echo "ok    $name"
  else
    echo "FAIL  $name"
    return 1
  fi
}

cmake_consumer() {
  local cxx=$1 std=$2 build="$work/cmake-$1-c++$2"
  cmake -S "$work/src" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_STANDARD="$std" -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_RPATH="$lib" &&
    cmake --build "$build" || return 1
  # The package must not raise the consumer's standard.
  if ! grep -Eq -- "-std=c\+\+$std( |$)" "$build/CMakeFiles/consumer.dir/flags.make"; then
    echo "not compiled as C++$std:"
    grep -- -std= "$build/CMakeFiles/consumer.dir/flags.make"
    return 1
  fi
  "$build/consumer"
}

pkg_config_consumer() {
  local cxx=$1 std=$2 out="$work/pc-$1-c++$2"
  # shellcheck disable=SC2046,SC2086 # pkg-config's output is a word list
  "$cxx" -std=c++"$std" $flags -DORVANE_EXPECTED_VERSION="\"$version\"" \
    "$work/src/consumer.cc" "$work/src/collector_only.cc" -o "$out" \
    $(pkg-config --cflags orvanecollector) $pc_libs -Wl,-rpath,"$lib" &&
    "$out"
}

pids=()
names=()
for cxx in "${compilers[@]}"; do
  for std in 11 14 17; do
    run "cmake-$cxx-c++$std" cmake_consumer "$cxx" "$std" &
    pids+=($!)
    names+=("cmake-$cxx-c++$std")
    run "pkg-config-$cxx-c++$std" pkg_config_consumer "$cxx" "$std" &
    pids+=($!)
    names+=("pkg-config-$cxx-c++$std")
  done
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "--- ${names[$i]}.log" >&2
    cat "$work/${names[$i]}.log" >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "FAIL: a consumer of the library under $prefix did not build or run" >&2
  exit 1
fi
echo "Consumers of $version under $prefix: ok (${compilers[*]}; C++11, 14, 17; CMake and pkg-config)"
