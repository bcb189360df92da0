#!/usr/bin/env bash
# Usage: scripts/source-date-epoch.sh  (prints the time stamp, in seconds since the epoch, that the release's files and archive members carry)
#
# SOURCE_DATE_EPOCH when it is set; otherwise the last commit's time when the
# sources are a git work tree of their own; otherwise (a source export, such
# as a git archive tarball) the date of the newest entry of the Debian
# changelog, as Debian's own builds take it. cmake/Packaging.cmake and
# scripts/release.sh both ask this script, so that every way to package gives
# the same bytes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  if [[ ! $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
    echo "SOURCE_DATE_EPOCH is not a number of seconds: '$SOURCE_DATE_EPOCH'" >&2
    exit 1
  fi
  printf '%s\n' "$SOURCE_DATE_EPOCH"
elif command -v git >/dev/null &&
  [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$root" ]]; then
  git -C "$root" log -1 --format=%ct
else
  if ! command -v dpkg-parsechangelog >/dev/null; then
    echo "no git work tree at $root, and no dpkg-parsechangelog (Debian package dpkg-dev)" \
      "to read the date of cmake/debian/changelog" >&2
    exit 1
  fi
  dpkg-parsechangelog -l "$root/cmake/debian/changelog" -STimestamp
fi
