#!/usr/bin/env bash
# Usage: cmake/debian/buildinfo.sh OUTPUT SOURCE VERSION ARCH FILE... -- PATH... [-- PACKAGE...] [-- PREFIX]
#
# Writes OUTPUT, a record of what the packages' bytes depend on, in the
# fields of Debian's .buildinfo files: the packages made (FILE..., with their
# SHA-256 sums and sizes), the build's architecture, path and date, the
# installed packages the build used with their versions (those that own each
# tool or library PATH, the PACKAGEs named, and everything they depend on),
# and the environment variables that can change the output. For a cross
# build, PREFIX is the dependency prefix of scripts/ppc32-deps.sh: its path
# and its stamp (what it was built from) are recorded too. Run by
# cmake/debian/PostBuild.cmake.
set -euo pipefail
output=$1 source=$2 version=$3 arch=$4
shift 4
files=()
while (($#)) && [[ $1 != -- ]]; do files+=("$1") && shift; done
(($#)) && shift
paths=()
while (($#)) && [[ $1 != -- ]]; do paths+=("$1") && shift; done
(($#)) && shift
roots=()
while (($#)) && [[ $1 != -- ]]; do roots+=("$1") && shift; done
(($#)) && shift
prefix=${1:-}

# The packages that own PATHs.
for path in "${paths[@]}"; do
  [[ -n $path ]] || continue
  real=$(readlink -f "$(command -v "$path" || printf '%s' "$path")")
  owner=$(dpkg-query -S "$real" 2>/dev/null | head -n 1) || true
  [[ -n $owner ]] && roots+=("${owner%%:*}")
done

# Their closure over Depends and Pre-Depends, the first installed choice of
# each alternative, virtual packages left out.
declare -A seen=()
installed=()
while ((${#roots[@]})); do
  p=${roots[0]}
  roots=("${roots[@]:1}")
  [[ -n ${seen[$p]:-} ]] && continue
  seen[$p]=1
  # shellcheck disable=SC2016 # dpkg-query's own fields
  format='${db:Status-Status}\t${Package}\t${Version}\t${Depends}, ${Pre-Depends}\n'
  line=$(dpkg-query -W -f="$format" "$p" 2>/dev/null | grep -m 1 '^installed' || true)
  [[ -n $line ]] || continue
  IFS=$'\t' read -r _ name ver deps <<<"$line"
  installed+=("$name (= $ver)")
  IFS=, read -ra clauses <<<"$deps"
  for clause in "${clauses[@]}"; do
    IFS='|' read -ra choices <<<"$clause"
    for choice in "${choices[@]}"; do
      choice=${choice%%(*}
      choice=${choice// /}
      choice=${choice%%:*}
      [[ -n $choice ]] || continue
      status=$(dpkg-query -W -f='${db:Status-Status}\n' "$choice" 2>/dev/null || true)
      if [[ $status == *installed* ]]; then
        roots+=("$choice")
        break
      fi
    done
  done
done

binaries=()
for f in "${files[@]}"; do
  b=${f##*/}
  binaries+=("${b%%_*}")
done

{
  echo "Format: 1.0"
  echo "Source: $source"
  echo "Binary: ${binaries[*]}"
  echo "Architecture: $arch"
  echo "Version: $version"
  echo "Checksums-Sha256:"
  for f in "${files[@]}"; do
    echo " $(sha256sum "$f" | cut -d' ' -f1) $(stat -c %s "$f") ${f##*/}"
  done
  echo "Build-Origin: $(dpkg-vendor --query Vendor 2>/dev/null || echo unknown)"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Build-Date: $(LC_ALL=C date -R)"
  echo "Build-Path: $PWD"
  echo "Installed-Build-Depends:"
  printf '%s\n' "${installed[@]}" | LC_ALL=C sort -u | sed '$!s/$/,/; s/^/ /'
  if [[ -n $prefix ]]; then
    echo "Target-Build-Depends-Prefix: $prefix"
    echo "Target-Build-Depends-Stamp:"
    sed 's/^/ /' "$prefix/.orvane-ppc32-stamp"
  fi
  echo "Environment:"
  names='CC|CXX|CPP|CFLAGS|CXXFLAGS|CPPFLAGS|LDFLAGS|LANG|LANGUAGE|LC_[A-Z]+|TZ'
  names+='|SOURCE_DATE_EPOCH|DEB_[A-Z_]+|ORVANE_[A-Z0-9_]+'
  env | LC_ALL=C sort | grep -E "^($names)=" | sed -E 's/^([^=]+)=(.*)$/ \1="\2"/' || true
} >"$output"
