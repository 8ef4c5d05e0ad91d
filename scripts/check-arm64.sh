#!/usr/bin/env bash
# Checks Varnelle's Debian package for arm64 as the amd64 one is checked, on this machine, through
# cross builds and qemu-user (no arm64 hardware):
#   1. the package for this machine's release, cross-built by sbuild as Debian cross-builds
#      (scripts/package.sh --host-arch arm64), its suite run under qemu-user by dh_auto_test,
#      lintian (no error or warning) and blhc on it;
#   2. the other release (scripts/check-other-release.sh --host-arch arm64): the package
#      cross-built there by sbuild, that release's lintian and blhc on it, and the Debian 12
#      package tested by autopkgtest in a root of that release with arm64 enabled: its window and
#      the whole job through it, the program running under qemu-user against the X server;
#   3. the tiles that job wrote are the bytes that the amd64 package's job wrote for the same run
#      (build-package/autopkgtest, left by scripts/check-package.sh; said and skipped without it).
# Usage: scripts/check-arm64.sh [PACKAGE_DIR]   (as root; default: build/packages-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
packages=$(realpath -m "${1:-build/packages-arm64}")
started=$SECONDS
rm -rf "$packages" && mkdir -p "$packages"

step "arm64: the package for Debian $(machine_release), cross-built by sbuild, its suite under qemu-user, lintian, blhc"
bash scripts/package.sh --host-arch arm64 "$packages" >"$packages/package.out" 2>"$packages/package.log" ||
  { show_log "$packages/package.log"; fail "package.sh --host-arch arm64"; }
grep -E '^(Lintian|blhc):' "$packages/package.log"
grep -E 'tests passed|Total Test time' "$packages/varnelle_"*_arm64.build || fail "the arm64 package's build ran no tests"
while read -r f; do echo "$(basename "$f"): $(stat -c %s "$f") bytes"; done <"$packages/package.out"
deb=$(tail -n 1 "$packages/package.out")
dpkg-deb --field "$deb" Architecture Depends
echo "built and tested in $(since "$started")"

bash scripts/check-other-release.sh --host-arch arm64 "$packages"

step "arm64: its tiles against the amd64 package's"
tiles=$(find "build-$(other_release)-arm64/autopkgtest" -name 'tile*.jpg' -printf '%P\n' | sort)
[ -n "$tiles" ] || fail "the arm64 job left no tiles in its artifacts"
amd64=build-package/autopkgtest
if [ ! -d "$amd64" ]; then
  echo "no amd64 job's tiles to compare with ($amd64: scripts/check-package.sh leaves them)"
else
  [ "$tiles" = "$(find "$amd64" -name 'tile*.jpg' -printf '%P\n' | sort)" ] || fail "the two jobs wrote other tiles"
  while read -r tile; do
    cmp "build-$(other_release)-arm64/autopkgtest/$tile" "$amd64/$tile" || fail "$tile differs from amd64's"
  done <<<"$tiles"
  echo "$(wc -l <<<"$tiles") tiles, the same bytes on arm64 and amd64"
fi
echo "arm64 checked in $(since "$started")"
