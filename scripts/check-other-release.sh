#!/usr/bin/env bash
# Checks Varnelle on the supported Debian release this machine does not run (Debian 13 from 12,
# 12 from 13), with Debian's own tools (scripts/debian-tools.sh), in clean roots of that release:
#   1. sbuild builds the source package there as Debian's build daemons build it, its suite
#      included (dh_auto_test); that release's lintian finds no error or warning in what it built,
#      and blhc no compile or link line without the hardening flags;
#   2. piuparts installs, removes and purges the package there without a trace;
#   3. autopkgtest runs the package's debian/tests there: its window through the window manager and
#      the whole job through it, under Xvfb with openbox. The package installed is Debian 12's build,
#      the one shipped for both releases: on Debian 12 this machine's, on Debian 13 the one built in
#      step 1.
# With --host-arch, for another architecture: the package cross-built for it (its suite is run by
# the build for this machine's release, scripts/check-arm64.sh, so here nocheck), and the Debian 12
# package of that architecture tested by autopkgtest in a root of this machine's architecture with
# that one enabled, the program running under qemu-user (scripts/qemu-user.sh).
# Results, logs and the autopkgtest's artifacts stay in build-RELEASE[-ARCH]/.
# Usage: scripts/check-other-release.sh [--host-arch ARCH] [PACKAGE_DIR]   (as root; PACKAGE_DIR:
# this machine's packages for ARCH as scripts/package.sh leaves them, built with it when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-tools.sh
release=$(other_release)
version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg --print-architecture)
work=$PWD/build-$release
host=()
if [ "${1:-}" = --host-arch ]; then
  [ "$2" = "$arch" ] || { arch=$2 && work=$work-$arch && host=(--host-arch "$arch"); }
  shift 2
fi
rm -rf "$work"
mkdir -p "$work"

FAIL_NAME="check-other-release ($release, $arch)"
started=$SECONDS
debian_tools
[ ${#host[@]} = 0 ] || bash scripts/qemu-user.sh "$arch"
packages=${1:-}
if [ -z "$packages" ]; then
  packages=$work/here
  DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh ${host[@]+"${host[@]}"} "$packages" >"$work/package.log" 2>&1 ||
    { tail -n 40 "$work/package.log"; fail "package.sh"; }
fi
dsc=$packages/varnelle_$version.dsc
deb=$packages/varnelle_${version}_$arch.deb
[ -f "$dsc" ] && [ -f "$deb" ] || fail "no varnelle $version packages in $packages"

nocheck= built="built and tested"
[ ${#host[@]} = 0 ] || nocheck=nocheck built="cross-built (nocheck)"
DEB_BUILD_OPTIONS=$nocheck timed "$release, $arch: sbuild: $built, lintian, blhc" \
  sbuild_package "$release" "$dsc" "$work/built" "$arch" || fail "sbuild"
[ -n "$nocheck" ] || grep -E 'tests passed|Total Test time' "$work/built/varnelle_${version}_$arch.build"
for f in "$work/built/varnelle_${version}_$arch.deb" "$work/built/varnelle-dbgsym_${version}_$arch.deb"; do
  echo "$(basename "$f"): $(stat -c %s "$f") bytes"
done
dpkg-deb --field "$work/built/varnelle_${version}_$arch.deb" Depends

case "$(machine_release)" in
  bookworm) installed=$deb ;;                                       # this machine's, for both releases
  *) installed=$work/built/varnelle_${version}_$arch.deb ;;         # the Debian 12 build's
esac
[ ${#host[@]} != 0 ] ||
  timed "$release, $arch: piuparts: install, remove, purge" piuparts_package "$release" "$installed" || fail "piuparts"
timed "$release, $arch: autopkgtest: installed, its window and the whole job through it" \
  autopkgtest_package "$release" "$dsc" "$installed" "$work/autopkgtest" "$arch" ||
  fail "autopkgtest (artifacts in $work/autopkgtest)"
for test in window-manager installed-window; do
  grep -q "^$test *PASS" "$work/autopkgtest/autopkgtest.log" || fail "autopkgtest: $test did not pass"
done
echo "Debian $release checked in $(since "$started")"
