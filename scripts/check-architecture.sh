#!/usr/bin/env bash
# Builds Varnelle and its test suite for another Debian architecture and runs the suite there,
# through qemu-user: cross-built in a root of this machine's architecture that also holds ARCH's
# side of the archive (scripts/debian-release.sh, cross_root), with the Build-Depends of ARCH that
# apt-get build-dep installs, Debian's build flags for ARCH and warnings as errors; the suite's
# programs (and the varnelle-bench they start) then run as ARCH's programs under qemu-user, against
# ARCH's own libjpeg-turbo tools as the reference coder (djpeg, cjpeg). Then varnelle-bench of ARCH
# and of this machine's build (build/, made when missing) measure the test pictures and make the
# tiles of a run: every signature, pick and tile must be the same bytes on both processors.
#
# Usage: scripts/check-architecture.sh [--core] [--release CODENAME] ARCH
#   ARCH       a Debian architecture: arm64, armhf, i386, riscv64 (Debian 13), s390x, ppc64el, armel
#              (Debian 12: the archive here does not serve Debian 13's), or another that it serves
#   --core     only the core's tests (CTest label "core": pictures, signatures, assignment, the
#              system seam, varnelle-bench), and only they are built; otherwise the whole suite
#   --release  the Debian release to build on instead
# The build stays in build-ARCH/ (kept for the next run). As root; qemu-user is registered for ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
source scripts/debian-release.sh
labels=() release= core=
while [ $# -gt 1 ]; do
  case "$1" in
    --core) labels=(-L core) core=1; shift ;;
    --release) release=$2; shift 2 ;;
    *) break ;;
  esac
done
arch=${1:?usage: scripts/check-architecture.sh [--core] [--release CODENAME] ARCH}
if [ -z "$release" ]; then
  case "$arch" in
    s390x | ppc64el | armel) release=bookworm ;;  # Debian 13's are not all served here
    *) release=trixie ;;
  esac
fi
fail() { echo "check-architecture ($arch, Debian $release): $*" >&2; exit 1; }
started=$SECONDS
work=$project/build-$arch
mkdir -p "$work"

cross_root "$release" "$arch"
source scripts/ccache.sh && compiler_cache "${VARNELLE_CACHE:-/var/cache/varnelle}/ccache/cross-$release-$arch"
ROOT_BINDS=("$project" "$CCACHE_DIR")
ROOT_ENV=("${CCACHE_ENV[@]}")
echo "== $arch: the root (Debian $release) ready in $((SECONDS - started)) s"

in_root apt-get build-dep -y --no-install-recommends -a "$arch" "$project" >"$work/build-dep.log" 2>&1 ||
  { tail -n 30 "$work/build-dep.log"; fail "apt-get build-dep"; }
built=$SECONDS
# Debian's flags for ARCH (hardening; on Debian 13's 32-bit ARM, 64-bit time), as a package
# build of it would have them.
in_root bash -c 'set -e; arch=$1 project=$2 work=$3
  eval "$(dpkg-architecture -a "$arch" -s 2>/dev/null)"
  eval "$(DEB_HOST_ARCH=$arch dpkg-buildflags --export=sh)"
  cmake -S "$project" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVARNELLE_WERROR=ON \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$DEB_HOST_GNU_CPU" \
    -DCMAKE_C_COMPILER="$DEB_HOST_GNU_TYPE-gcc" -DCMAKE_CXX_COMPILER="$DEB_HOST_GNU_TYPE-g++" \
    -DPKG_CONFIG_EXECUTABLE="/usr/bin/$DEB_HOST_GNU_TYPE-pkg-config" -DQT_HOST_PATH=/usr \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  targets=()
  [ -z "$4" ] || targets=(--target varnelle-bench $(cd "$work/build" && ctest -N -L core | sed -n "s/^ *Test *#[0-9]*: //p"))
  cmake --build "$work/build" -j"$(nproc)" "${targets[@]}"' check-architecture "$arch" "$project" "$work" "$core" >"$work/build.log" 2>&1 ||
  { grep -E 'error|Error' "$work/build.log" | head -n 20; tail -n 30 "$work/build.log"; fail "the build"; }
echo "== $arch: built in $((SECONDS - built)) s"
tested=$SECONDS
status=0
in_root bash -c 'cd "$1" && shift && ctest --output-on-failure -j"$(nproc)" "$@"' check-architecture "$work/build" \
  ${labels[@]+"${labels[@]}"} >"$work/test.log" 2>&1 || status=$?
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed|Total Test time' "$work/test.log" || true
[ "$status" = 0 ] || { grep -B2 -A30 -E '\*\*\*Failed|FAIL!' "$work/test.log" | head -n 120; fail "the suite (log: $work/test.log)"; }
echo "== $arch: the suite passed under qemu-user in $((SECONDS - tested)) s"

# The same pictures and the same run on both processors. The pictures are the valid ones: libjpeg-
# turbo decodes a valid picture to the same pixels on every processor, while the SIMD code of each
# decodes the overflowing coefficients of some damaged ones in its own way (see docs/design.md).
[ -x build/bench/varnelle-bench ] || bash scripts/build.sh >"$work/build-here.log" 2>&1 ||
  { tail -n 30 "$work/build-here.log"; fail "the build for this machine"; }
rm -rf "$work/compare" && mkdir -p "$work/compare"
bench() {  # WHICH ARGUMENTS...: varnelle-bench of ARCH (in the root) or of this machine
  local which=$1
  shift
  if [ "$which" = here ]; then QT_QPA_PLATFORM=offscreen build/bench/varnelle-bench "$@"
  else in_root env QT_QPA_PLATFORM=offscreen "$work/build/bench/varnelle-bench" "$@"; fi
}
for which in here "$arch"; do
  bench "$which" signatures "$project/tests/data/jpeg/good" >"$work/compare/signatures-$which.txt" ||
    fail "varnelle-bench signatures ($which)"
  mkdir -p "$work/compare/tiles-$which"
  bench "$which" assign "$project/tests/data/jpeg/good" "$project/tests/data/bmp/good/rgb24.bmp" \
    "$work/compare/tiles-$which" >"$work/compare/assign-$which.txt" || fail "varnelle-bench assign ($which)"
done
cmp "$work/compare/signatures-here.txt" "$work/compare/signatures-$arch.txt" ||
  { diff "$work/compare/signatures-here.txt" "$work/compare/signatures-$arch.txt"; fail "other signatures"; }
cmp "$work/compare/assign-here.txt" "$work/compare/assign-$arch.txt" ||
  fail "other picks (see $work/compare)"
diff -r "$work/compare/tiles-here" "$work/compare/tiles-$arch" >/dev/null || fail "other tile bytes (see $work/compare)"
echo "== $arch: $(wc -l <"$work/compare/signatures-here.txt") signatures, $(ls "$work/compare/tiles-here" | wc -l) picks and tiles, the same bytes as on $(dpkg --print-architecture)"
echo "== $arch: checked in $((SECONDS - started)) s"
