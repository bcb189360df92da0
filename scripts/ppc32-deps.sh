#!/usr/bin/env bash
# Usage: scripts/ppc32-deps.sh [--print-prefix]  (builds jsoncpp and GoogleTest for 32-bit PowerPC into $ORVANE_PPC32_PREFIX)
#
# The prefix defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/orvane/ppc32, the
# same default as cmake/toolchains/ppc32-linux-gnu.cmake. It is rebuilt only
# when its stamp (dependency versions, cross compiler, this script and the
# toolchain file) differs from what is wanted, and replaced whole, so it never
# mixes files of two builds. --print-prefix prints the prefix and exits.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
shopt -s nullglob

# jsoncpp comes from Debian's source of the host's libjsoncpp-dev, this exact
# version, so target and host tests run the same jsoncpp code.
readonly JSONCPP_VERSION=1.9.5-4
readonly TRIPLET=powerpc-linux-gnu

root=$ORVANE_ROOT
toolchain=$root/cmake/toolchains/ppc32-linux-gnu.cmake
prefix=${ORVANE_PPC32_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane/ppc32}
prefix=${prefix%/}

case $prefix in
  /?*) ;;
  *) die "ORVANE_PPC32_PREFIX must be an absolute path other than /: '$prefix'" ;;
esac
# ',' would split qemu's -E argument, ';' a CMake list.
[[ $prefix != *[,\;]* ]] || die "ORVANE_PPC32_PREFIX must not contain ',' or ';': '$prefix'"

if optional_flag --print-prefix "$@"; then
  printf '%s\n' "$prefix"
  exit 0
fi

# Everything the prefix's contents depend on; a change rebuilds it.
wanted_stamp() {
  printf 'jsoncpp %s\n' "$JSONCPP_VERSION"
  dpkg-query -W -f='${Package} ${Version}\n' googletest g++-"$TRIPLET" \
    libc6-dev-powerpc-cross libstdc++-12-dev-powerpc-cross 2>/dev/null || true
  "$TRIPLET-g++" --version | head -n 1
  (cd "$root" && sha256sum scripts/ppc32-deps.sh cmake/toolchains/ppc32-linux-gnu.cmake)
}

# Fetches and unpacks the Debian source of libjsoncpp-dev into $1 through a
# private apt configuration: the machine's own entries, turned into deb-src,
# with lists and caches in $work. The machine's sources, lists and caches stay
# as they are.
fetch_jsoncpp() {
  local dest=$1 apt=$work/apt dl=$work/download f sys_list sys_parts
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$dl"
  eval "$(apt-config shell sys_list Dir::Etc::sourcelist/f sys_parts Dir::Etc::sourceparts/d)"
  : >"$apt/sources.list"
  if [[ -f ${sys_list-} ]]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$sys_list" >"$apt/sources.list"
  fi
  for f in "${sys_parts-/nonexistent/}"*.list; do
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >"$apt/sources.list.d/${f##*/}"
  done
  for f in "${sys_parts-/nonexistent/}"*.sources; do
    sed -E 's/^types:.*/Types: deb-src/I' "$f" >"$apt/sources.list.d/${f##*/}"
  done
  # Read after the machine's configuration: keeps its proxies and checks,
  # points every list and cache here, and drops the machine's update hooks,
  # which would act on the machine's own caches.
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
  # apt downloads as the unprivileged _apt user when it can; that user's
  # signature checks write to /dev/null and fail obscurely when it is not
  # writable for everyone.
  if id _apt >/dev/null 2>&1 && [[ $EUID -eq 0 ]]; then
    [[ $(stat -c %a /dev/null) == 666 ]] ||
      die "/dev/null has mode $(stat -c %a /dev/null), not 666: apt's downloads as _apt would fail"
    chmod 0755 "$work" "$apt" "$apt/lists" "$apt/cache" "$apt/cache/archives"
    chown _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$dl"
  fi
  log "fetching jsoncpp $JSONCPP_VERSION source"
  # An entry of the machine's that offers no sources fails only its own part
  # of the update; the download below says whether jsoncpp was found.
  apt-get -c "$apt/apt.conf" -q update || log "some source indexes failed to update (see above)"
  # Asked for by the binary package's name: apt picks its source package
  # (libjsoncpp), whatever that is called.
  (cd "$dl" && apt-get -c "$apt/apt.conf" -q source --download-only "libjsoncpp-dev=$JSONCPP_VERSION")
  # apt checked the files against the archive's signed index; dpkg-source
  # checks them against the .dsc again while unpacking.
  local dscs=("$dl"/*_"${JSONCPP_VERSION#*:}".dsc)
  ((${#dscs[@]} == 1)) || die "apt-get source gave ${#dscs[@]} .dsc files, wanted one"
  local dsc=${dscs[0]}
  grep -qx "Version: $JSONCPP_VERSION" "$dsc" || die "$dsc is not version $JSONCPP_VERSION"
  grep -qE '^Binary:.*[ ,]libjsoncpp-dev(,|$)' "$dsc" || die "$dsc does not build libjsoncpp-dev"
  dpkg-source -x "$dsc" "$dest" >/dev/null
  local got
  got=$(dpkg-parsechangelog -l "$dest/debian/changelog" -S Version)
  [[ $got == "$JSONCPP_VERSION" ]] || die "unpacked jsoncpp is $got, wanted $JSONCPP_VERSION"
}

# Configures and builds the CMake project in $1, installing it under $staging.
# The work folder's random path is mapped to a fixed one in everything the
# compiler writes (debug information, and so the build ID that stripping
# keeps), so that the libraries' bytes do not depend on it.
build_and_stage() {
  local src=$1 build=$2 map="-ffile-prefix-map=$work/=/usr/src/orvane-ppc32/"
  shift 2
  cmake -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVANE_PPC32_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_RPATH="\$ORIGIN" \
    -DBUILD_SHARED_LIBS=ON \
    "$@"
  cmake --build "$build"
  DESTDIR=$staging cmake --install "$build"
}

bash scripts/install-deps.sh ppc32

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

stamp_file=$prefix/.orvane-ppc32-stamp
want=$(wanted_stamp)
if [[ -f $stamp_file && $(<"$stamp_file") == "$want" ]]; then
  log "up to date: $prefix"
  exit 0
fi
if [[ -e $prefix && ! -f $stamp_file ]] && [[ -n $(ls -A "$prefix") ]]; then
  die "$prefix is not empty and was not made by this script; remove it or set ORVANE_PPC32_PREFIX"
fi

start=$SECONDS
make_work_dir
# Staged beside the prefix (same file system) and moved into place at the end.
# DESTDIR keeps the prefix's own path in every installed file.
staging=$prefix.staging
remove_at_exit "$staging"
rm -rf "$staging"

fetch_jsoncpp "$work/jsoncpp"
log "building jsoncpp"
build_and_stage "$work/jsoncpp" "$work/build-jsoncpp" \
  -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF -DCMAKE_INSTALL_INCLUDEDIR=include/jsoncpp \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF
# Its copyright text travels with it: the appliance's staging tree ships the
# library beside ours (cmake/Packaging.cmake).
install -D -m 0644 "$work/jsoncpp/debian/copyright" "$staging$prefix/share/doc/jsoncpp/copyright"
log "building GoogleTest $(dpkg-query -W -f='${Version}' googletest)"
build_and_stage /usr/src/googletest "$work/build-googletest" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

printf '%s\n' "$want" >"$staging$prefix/.orvane-ppc32-stamp"
rm -rf "$prefix"
mv "$staging$prefix" "$prefix"
log "built $prefix in $((SECONDS - start)) s"
