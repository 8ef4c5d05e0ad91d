#!/usr/bin/env bash
# Prints the date of the sources in TREE, in seconds since 1970 (for SOURCE_DATE_EPOCH): the date
# of the commit checked out there when git knows that very tree (a git worktree included);
# otherwise (a tree exported with git archive, even one lying inside another repository) the date
# of debian/changelog's newest entry, as Debian's tools take it (dpkg-parsechangelog). Stops with a
# message when neither gives one.
# Usage: scripts/source-date.sh [TREE]   (default: the current directory)
set -euo pipefail
tree=$(realpath "${1:-.}")
if top=$(git -C "$tree" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$tree" ]; then
  exec git -C "$tree" log -1 --format=%ct
fi
if [ -f "$tree/debian/changelog" ]; then
  command -v dpkg-parsechangelog >/dev/null || bash "$(dirname "$0")/install-deps.sh" dpkg-dev >&2
  exec dpkg-parsechangelog -l "$tree/debian/changelog" -STimestamp
fi
echo "source-date: neither git nor debian/changelog gives the date of the sources in $tree (SOURCE_DATE_EPOCH)" >&2
exit 1
