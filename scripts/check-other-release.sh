#!/usr/bin/env bash
# Checks Varnelle on the supported Debian release this machine does not run (Debian 13 from 12,
# 12 from 13), in a clean root of that release kept in the cache (scripts/debian-release.sh):
#   1. the source package builds there as Debian's build daemons build it (its Build-Depends
#      installed by apt-get build-dep, dpkg-buildpackage as an unprivileged user), its test suite
#      included (dh_auto_test);
#   2. that release's lintian finds no error or warning in the .changes built there;
#   3. the package installs there, passes its autopkgtest (debian/tests: the whole job through the
#      real window under Xvfb with openbox, run by that release's autopkgtest), and purges without
#      a trace. The package installed is Debian 12's build, the one shipped for both releases: on
#      Debian 12 this machine's, on Debian 13 the one built in the Debian 12 root.
# With --host-arch, for another architecture, in that release's root that cross-builds for it
# (scripts/debian-release.sh, cross_root): the package cross-built as package.sh --host-arch builds
# it, its suite and the installed program's job running under qemu-user.
# Results and logs stay in build-RELEASE[-ARCH]/ (the autopkgtest's artifacts, a failure's
# screenshot).
# Usage: scripts/check-other-release.sh [--host-arch ARCH] [PACKAGE_DIR]   (as root; PACKAGE_DIR:
# this machine's packages for ARCH as scripts/package.sh leaves them, built with it when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-release.sh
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

step() { echo "== $release, $arch: $*"; }
fail() { echo "check-other-release ($release, $arch): $*" >&2; exit 1; }
elapsed() { echo "$((SECONDS - $1)) s"; }

started=$SECONDS
packages=${1:-}
if [ -z "$packages" ]; then
  packages=$work/here
  DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh ${host[@]+"${host[@]}"} "$packages" >"$work/package.log" 2>&1 ||
    { tail -n 40 "$work/package.log"; fail "package.sh"; }
fi
dsc=$packages/varnelle_$version.dsc
deb=$packages/varnelle_${version}_$arch.deb
[ -f "$dsc" ] && [ -f "$deb" ] || fail "no varnelle $version packages in $packages"

step "the root"
if [ ${#host[@]} = 0 ]; then release_root "$release"; else cross_root "$release" "$arch"; fi
echo "$ROOT: up to date in $(elapsed "$started"), $(du -sh "$(dirname "$ROOT")" | cut -f1) in the cache"
in_root sh -c 'id builder >/dev/null 2>&1 || useradd --create-home builder'
in_root apt-get install -y --no-install-recommends lintian autopkgtest >"$work/tools.log" 2>&1 ||
  { tail -n 30 "$work/tools.log"; fail "installing lintian and autopkgtest"; }
rm -rf "$ROOT/build"
mkdir -p "$ROOT/build/install"
cp "$dsc" "${dsc%.dsc}.tar.xz" "$ROOT/build/"

# For another architecture the build skips the suite (the nocheck profile): the suite runs in the
# build for this machine's release (scripts/check-arm64.sh), under qemu-user, where it takes minutes.
nocheck=
[ ${#host[@]} = 0 ] || nocheck=nocheck
if [ -n "$nocheck" ]; then step "the source package, built (nocheck)"; else step "the source package, built and tested"; fi
built=$SECONDS
in_root env DEB_BUILD_PROFILES="$nocheck" apt-get build-dep -y --no-install-recommends -a "$arch" \
  "/build/$(basename "$dsc")" >"$work/build-dep.log" 2>&1 || { tail -n 30 "$work/build-dep.log"; fail "apt-get build-dep"; }
in_root chown -R builder /build
in_root runuser -u builder -- sh -c 'export DEB_BUILD_PROFILES="$3" DEB_BUILD_OPTIONS="$3" && cd /build &&
  dpkg-source -x "$1" source && cd source && dpkg-buildpackage --no-sign -jauto --host-arch "$2"' \
  build "$(basename "$dsc")" "$arch" "$nocheck" >"$work/build.log" 2>&1 ||
  { grep -E 'Test +#|tests passed|tests failed' "$work/build.log" || true; tail -n 60 "$work/build.log"; fail "dpkg-buildpackage"; }
[ -n "$nocheck" ] || grep -E 'tests passed|Total Test time' "$work/build.log"
echo "built in $(elapsed "$built")"
changes=/build/varnelle_${version}_$arch.changes
for f in "${changes%.changes}.deb" "/build/varnelle-dbgsym_${version}_$arch.deb"; do
  echo "$(basename "$f"): $(stat -c %s "$ROOT$f") bytes"
done
in_root dpkg-deb --field "${changes%.changes}.deb" Depends

step "lintian"
in_root runuser -u builder -- lintian --version
in_root runuser -u builder -- lintian --pedantic --info "$changes" || true
in_root runuser -u builder -- lintian --fail-on error,warning "$changes" >/dev/null 2>&1 ||
  fail "lintian reports errors or warnings"

step "installed: the job through the window (autopkgtest), purge"
case "$(machine_release)" in
  bookworm) cp "$deb" "$ROOT/build/install/" ;;          # this machine's package, for both releases
  *) cp "$ROOT${changes%.changes}.deb" "$ROOT/build/install/" ;;  # the Debian 12 root's
esac
installed=/build/install/varnelle_${version}_$arch.deb
tested=$SECONDS
# autopkgtest installs the package and the test's Depends, and runs debian/tests in this root. For
# another architecture, the package is that architecture's and the test's tools are the root's own.
test_arch=()
if [ ${#host[@]} != 0 ]; then
  test_arch=(--test-architecture "$arch")
  # Debian 12's autopkgtest (5.28) cannot test another architecture's package.
  [[ "$(in_root autopkgtest --help 2>&1)" == *--test-architecture* ]] ||
    fail "this release's autopkgtest cannot test another architecture's package: check arm64 on a Debian 12 machine, whose other release is Debian 13"
fi
status=0
in_root autopkgtest ${test_arch[@]+"${test_arch[@]}"} --output-dir /build/autopkgtest "/build/$(basename "$dsc")" "$installed" -- null \
  >"$work/autopkgtest.log" 2>&1 || status=$?
cp -r "$ROOT/build/autopkgtest" "$work/" 2>/dev/null || true
grep -E '^installed-window|^[a-z-]+ +(PASS|FAIL|SKIP)' "$work/autopkgtest.log" || true
[ "$status" = 0 ] || { tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest (status $status; artifacts in $work/autopkgtest)"; }
grep -q 'installed-window *PASS' "$work/autopkgtest.log" || fail "autopkgtest ran no passing installed-window test"
in_root dpkg-query -W varnelle
in_root apt-get purge -y varnelle >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
left=$( (dpkg-deb --fsys-tarfile "$ROOT$installed" | tar -t | grep -v '/$' | sed 's|^\./|/|'
  echo /usr/share/doc/varnelle) | while read -r path; do [ ! -e "$ROOT$path" ] || echo "$path"; done)
[ -z "$left" ] || fail "left behind after purge: $left"
echo "installed, tested and purged in $(elapsed "$tested")"
echo "Debian $release checked in $(elapsed "$started")"
