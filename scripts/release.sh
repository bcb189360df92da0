#!/usr/bin/env bash
# Usage: scripts/release.sh [--ppc32]  (release packages, built twice and compared, checked with lintian and by their consumers)
#
# Builds the release packages from a fresh configure (workflow preset
# release: Release with debug information split into the -dbgsym package, no
# tests) into build/release/packages, then:
#   - builds them again from a copy of the sources in another folder, under
#     another umask, time zone and locale (and for the appliance against a
#     copy of the dependency prefix at another path), and fails unless the
#     library and every package are the same bytes (SOURCE_DATE_EPOCH, from
#     scripts/source-date-epoch.sh, stamps them);
#   - runs lintian --pedantic on every package and fails on any tag that the
#     packages do not override (the overrides: the library's fixed file name
#     and its RUNPATH);
#   - unpacks the packages into a throw-away root, builds and runs the
#     consumers against that tree, and fails unless dpkg-shlibdeps gives a
#     consumer a dependency on liborvanecollector (>= the version)
#     (tests/consumer/check-packages.sh).
# --ppc32 does the same for the appliance (preset release-ppc32, into
# build/release-ppc32, against the emulated platform libraries in
# build/release-ppc32-platform), compares the staging tree
# build/release-ppc32/target too (bytes, permissions and times), and runs the
# cross-built consumer under qemu-ppc from that tree and the platform
# libraries alone
# (tests/consumer/check-appliance.sh).
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

preset=release
if optional_flag --ppc32 "$@"; then preset=release-ppc32; fi

bash scripts/install-deps.sh release
if [[ $preset == release-ppc32 ]]; then
  ORVANE_PPC32_PREFIX=$(scripts/ppc32-deps.sh --print-prefix)
  export ORVANE_PPC32_PREFIX
  scripts/ppc32-deps.sh
  # The second build's dependency prefix: the same dependencies built at
  # another path (ORVANE_PPC32_PREFIX_AGAIN), which must not reach the bytes.
  prefix_again=${ORVANE_PPC32_PREFIX_AGAIN:-$ORVANE_PPC32_PREFIX-again}
  [[ $prefix_again != "$ORVANE_PPC32_PREFIX" ]] ||
    die "ORVANE_PPC32_PREFIX_AGAIN must differ from ORVANE_PPC32_PREFIX"
  ORVANE_PPC32_PREFIX=$prefix_again scripts/ppc32-deps.sh
fi
SOURCE_DATE_EPOCH=$(bash scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH
log "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"

build=build/$preset
cmake --workflow --preset "$preset" --fresh

# The second build: the same sources in another folder, with another build
# folder path, umask, time zone and locale than the first.
make_work_dir
again=$work
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$again"
if [[ $(umask) == 0002 ]]; then umask_again=0022; else umask_again=0002; fi
if [[ ${TZ:-} == '<+14>-14' ]]; then tz_again='<-12>+12'; else tz_again='<+14>-14'; fi
if [[ ${LC_ALL:-${LANG:-}} == C.UTF-8 ]]; then locale_again=POSIX; else locale_again=C.UTF-8; fi
# The copy's files as a checkout under that umask would have them.
if [[ $umask_again == 0002 ]]; then chmod -R g+w "$again"; else chmod -R g-w "$again"; fi
log "building again in $again (umask $umask_again, TZ=$tz_again, LC_ALL=$locale_again)"
(
  cd "$again"
  umask "$umask_again"
  [[ $preset != release-ppc32 ]] || export ORVANE_PPC32_PREFIX=$prefix_again
  TZ=$tz_again LC_ALL=$locale_again LANG=$locale_again \
    cmake --workflow --preset "$preset" --fresh >"$again/build.log" 2>&1
) || {
  cat "$again/build.log" >&2
  die "the second build failed"
}
compared=("$build/liborvanecollector.so")
for f in "$build"/packages/*.deb "$build"/packages/*.ddeb; do compared+=("$f"); done
if [[ -d $build/target ]]; then
  while IFS= read -r f; do compared+=("$f"); done < <(find "$build/target" -type f | sort)
fi
for f in "${compared[@]}"; do
  cmp "$f" "$again/$f" || die "$f differs between the two builds"
  echo "same bytes from both builds: $f"
done
# The staging tree is copied as it is: its permissions and times count too.
if [[ -d $build/target ]]; then
  listing() { (cd "$1" && find . -printf '%M %T@ %p\n' | LC_ALL=C sort -k3); }
  diff <(listing "$build/target") <(listing "$again/$build/target") ||
    die "$build/target: permissions or times differ between the two builds"
  echo "same permissions and times from both builds: $build/target"
fi
echo "the build record: $(ls "$build"/packages/*.buildinfo)"

log "lintian"
packages=("$build"/packages/*.deb "$build"/packages/*.ddeb)
if ! lintian --pedantic --fail-on error,warning,info,pedantic "${packages[@]}" \
  >"$build/lintian.log" 2>&1; then
  cat "$build/lintian.log" >&2
  die "lintian found something (errors, warnings, remarks or pedantic tags)"
fi
# Shown overrides make lintian fail: listed by a second run, for the record.
lintian --pedantic --show-overrides "${packages[@]}" 2>&1 | grep -E '^[A-Z]: ' || true
echo "lintian --pedantic: no tag but the overridden ones"

if [[ $preset == release-ppc32 ]]; then
  for deb in "$build"/packages/*.deb; do
    echo "$deb: $(dpkg-deb -f "$deb" Architecture), Depends: $(dpkg-deb -f "$deb" Depends)"
  done
  bash tests/consumer/check-appliance.sh "$build/packages" "$build/target" \
    build/release-ppc32-platform/lib "$build/package-check"
else
  bash tests/consumer/check-packages.sh "$build/packages" "$build/package-check"
fi
