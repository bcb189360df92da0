#!/usr/bin/env bash
# Usage: scripts/install-deps.sh [NEED...]  (installs the Debian packages each NEED takes, when missing; default: test)
#
# Needs, each with what it covers:
#   build       compiling the library
#   demo        the demo and the test sandbox (GoogleTest)
#   test        the native suite (cmake --workflow --preset ci)
#   release     the release packages and their consumer check
#   lint        formatting and shell-script checks
#   analysis    clang-tidy, cppcheck and the clang build with -Wthread-safety
#   sanitizers  the suite under ASan, UBSan and TSan
#   valgrind    the suite under Valgrind
#   fuzz        the libFuzzer targets
#   bench       the benchmarks and their report
#   exports     the export list's and ABI baselines' update (a default build)
#   ppc32       the 32-bit PowerPC cross build and its tests under QEMU
# Installing takes root: run as another user, the script names the missing
# packages and fails before apt-get.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build=(cmake make g++ pkg-config libjsoncpp-dev)
demo=("${build[@]}" libgtest-dev libgmock-dev)
# The tests call setfacl and mount; the consumer check and the thread-safety
# check compile with clang; the ABI check runs abidw and abidiff.
test=("${demo[@]}" acl mount clang abigail-tools)
# CPack's Debian packages take dpkg-shlibdeps, file and binutils (the debug
# information's split, the symbols file); the checks take lintian,
# dpkg-gensymbols, and mount for the appliance consumer's mount namespace; the
# consumers of the packages build with g++ and clang.
release=("${build[@]}" git dpkg-dev file binutils lintian mount clang)

packages=()
for need in "${@:-test}"; do
  case $need in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${test[@]}") ;;
    release) packages+=("${release[@]}") ;;
    lint) packages+=(clang-format-14 shellcheck) ;;
    # The analysis build has the tests, the benchmark and the fuzz targets; the
    # benchmark counts instructions with valgrind's callgrind (and its header).
    # python3 reads the compile commands (here) and CTest's list of tests
    # (valgrind).
    analysis) packages+=("${test[@]}" libbenchmark-dev valgrind clang-14 libclang-rt-14-dev
      clang-tidy-14 cppcheck python3) ;;
    sanitizers) packages+=("${test[@]}" libasan8 libubsan1 libtsan2) ;;
    valgrind) packages+=("${test[@]}" valgrind python3) ;;
    fuzz) packages+=("${build[@]}" clang libclang-rt-14-dev) ;;
    bench) packages+=("${demo[@]}" libbenchmark-dev valgrind python3 gnuplot-nox) ;;
    exports) packages+=("${demo[@]}" binutils abigail-tools) ;;
    # dpkg-dev unpacks jsoncpp's Debian source and packages the release;
    # googletest is GoogleTest's; the suite's ABI check runs abidw.
    ppc32) packages+=(cmake make dpkg-dev file googletest g++-powerpc-linux-gnu qemu-user
      abigail-tools) ;;
    *) usage_error "unknown need '$need' (see the list at the top of ${BASH_SOURCE[0]})" ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) == installed ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

command -v apt-get >/dev/null || die "missing packages and no apt-get to install them: ${missing[*]}"
[[ $EUID -eq 0 ]] ||
  die "missing packages: ${missing[*]}; run this as root, or install them: apt-get install ${missing[*]}"
log "installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
