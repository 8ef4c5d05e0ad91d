#!/usr/bin/env bash
# Builds Varnelle and its test suite for another Debian architecture and runs the suite there,
# through qemu-user: cross-built in a root of this machine's architecture that also holds ARCH's
# side of the archive (scripts/debian-release.sh, cross_root), with the Build-Depends of ARCH that
# apt-get build-dep installs, Debian's build flags for ARCH and warnings as errors; the suite's
# programs (and the varnelle-bench they start) then run as ARCH's programs under qemu-user, against
# the reference coder of this machine's own architecture (djpeg, cjpeg): every signature, pick and
# tile must be what it is here.
#
# Usage: scripts/check-architecture.sh [--core] [--release CODENAME] ARCH
#   ARCH       a Debian architecture: arm64, armhf, i386, riscv64 (Debian 13), s390x, ppc64el, armel
#              (Debian 12: the archive here does not serve Debian 13's), or another that it serves
#   --core     only the core's tests (CTest label "core": pictures, signatures, assignment, the
#              system seam, varnelle-bench); the window's tests otherwise run too
#   --release  the Debian release to build on instead
# The build stays in build-ARCH/ (kept for the next run). As root; qemu-user is registered for ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
source scripts/debian-release.sh
labels=() release=
while [ $# -gt 1 ]; do
  case "$1" in
    --core) labels=(-L core); shift ;;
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
ROOT_BINDS=("$project")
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
    -DPKG_CONFIG_EXECUTABLE="/usr/bin/$DEB_HOST_GNU_TYPE-pkg-config" -DQT_HOST_PATH=/usr >/dev/null
  file -L "$work/build/CMakeFiles/"*/CompilerId*/a.out 2>/dev/null | head -n 1
  cmake --build "$work/build" -j"$(nproc)"' check-architecture "$arch" "$project" "$work" >"$work/build.log" 2>&1 ||
  { grep -E 'error|Error' "$work/build.log" | head -n 20; tail -n 30 "$work/build.log"; fail "the build"; }
echo "== $arch: built in $((SECONDS - built)) s"
tested=$SECONDS
status=0
in_root bash -c 'cd "$1" && shift && ctest --output-on-failure -j"$(nproc)" "$@"' check-architecture "$work/build" \
  ${labels[@]+"${labels[@]}"} >"$work/test.log" 2>&1 || status=$?
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed|Total Test time' "$work/test.log" || true
[ "$status" = 0 ] || { grep -B2 -A30 -E '\*\*\*Failed|FAIL!' "$work/test.log" | head -n 120; fail "the suite (log: $work/test.log)"; }
echo "== $arch: the suite passed under qemu-user in $((SECONDS - tested)) s; $((SECONDS - started)) s in all"
