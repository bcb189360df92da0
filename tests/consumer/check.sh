#!/usr/bin/env bash
# Usage: tests/consumer/check.sh BUILD_DIR WORK_DIR
# Installs the library from BUILD_DIR into WORK_DIR, then builds and runs a
# consumer against it twice: through the CMake package and through pkg-config.
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/src"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(dirname "$(find "$work/prefix" -name liborvanecollector.so | head -n 1)")

cp "$here/consumer.cc" "$work/src/"
cp "$here/CMakeLists.txt.in" "$work/src/CMakeLists.txt"
cmake -S "$work/src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_RPATH="$lib" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
echo "CMake package consumer: ok"

export PKG_CONFIG_PATH="$lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 "$here/consumer.cc" -o "$work/pc-consumer" $(pkg-config --cflags --libs orvanecollector) \
  -Wl,-rpath,"$lib"
"$work/pc-consumer"
echo "pkg-config consumer: ok"

# The public headers must also compile with clang (the appliance's other
# components may use it). A sanitized build's runtime is gcc's, so skip there.
libs=$(pkg-config --libs orvanecollector)
if command -v clang++ >/dev/null && [[ "$libs" != *-fsanitize* ]]; then
  # shellcheck disable=SC2046,SC2086
  clang++ -std=c++17 -Wall -Wextra -Werror "$here/consumer.cc" -o "$work/clang-consumer" \
    $(pkg-config --cflags orvanecollector) $libs -Wl,-rpath,"$lib"
  "$work/clang-consumer"
  echo "clang consumer: ok"
fi
