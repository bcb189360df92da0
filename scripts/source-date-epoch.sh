#!/usr/bin/env bash
# Usage: scripts/source-date-epoch.sh  (prints the time stamp, in seconds since the epoch, that the release's files and archive members carry)
#
# SOURCE_DATE_EPOCH when it is set; otherwise the last commit's time when the
# sources are a git work tree of their own; otherwise (a source export, such
# as a git archive tarball) the date of the newest entry of the Debian
# changelog, as Debian's own builds take it. cmake/Packaging.cmake and
# scripts/release.sh both ask this script, so that every way to package gives
# the same bytes.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
expect_args 0 "$@"

if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
    die "SOURCE_DATE_EPOCH is not a number of seconds: '$SOURCE_DATE_EPOCH'"
  printf '%s\n' "$SOURCE_DATE_EPOCH"
elif command -v git >/dev/null &&
  [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$ORVANE_ROOT" ]]; then
  git log -1 --format=%ct
else
  command -v dpkg-parsechangelog >/dev/null ||
    die "no git work tree at $ORVANE_ROOT, and no dpkg-parsechangelog (Debian package" \
      "dpkg-dev) to read the date of cmake/debian/changelog"
  dpkg-parsechangelog -l cmake/debian/changelog -STimestamp
fi
