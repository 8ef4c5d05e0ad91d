#!/usr/bin/env bash
# apt-get that waits while another apt or dpkg holds its lock, instead of failing at once.
# Usage: scripts/apt-get.sh ARGUMENT...   (as root)
# apt itself waits for dpkg's lock (DPkg::Lock::Timeout); an "update" that finds the package
# lists locked has no such setting, so it is tried again every 2 s, for up to 10 minutes.
set -uo pipefail
deadline=$((SECONDS + 600))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
while :; do
  apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$errors" && [ "$SECONDS" -lt "$deadline" ]; then
    sleep 2
    continue
  fi
  exit "$status"
done
