#!/usr/bin/env bash
# Builds Varnelle's Debian package for other Debian architectures as Debian cross-builds it, with
# sbuild's --host (scripts/package.sh --host-arch), and runs its suite there: dh_auto_test runs the
# suite's programs, and the varnelle-bench they start, as ARCH's programs under qemu-user, against
# ARCH's own libjpeg-turbo tools as the reference coder; tst_bench compares what varnelle-bench
# measures, picks and writes for the test pictures with what amd64 gives
# (tests/data/reference/bench.txt): every signature, pick and tile the same bytes on every
# processor. That release's lintian and blhc check the build, as they check every package build.
#
# Usage: scripts/check-architecture.sh [--core] [--release CODENAME] ARCH...
#   ARCH       a Debian architecture: arm64, armhf, i386, riscv64 (Debian 13), s390x, ppc64el, armel
#              (Debian 12: the archive here does not serve Debian 13's), or another that it serves
#   --core     only the core's tests (the build profile pkg.varnelle.core: CTest's label "core":
#              pictures, signatures, assignment, the system seam, varnelle-bench)
#   --release  the Debian release to build on instead
# The packages and the build's log stay in build-ARCH/. As root; registers qemu-user for ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
profiles='' release='' suite=suite
while [ $# -gt 1 ]; do
  case "$1" in
    --core) profiles=pkg.varnelle.core suite="core's suite"; shift ;;
    --release) release=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: scripts/check-architecture.sh [--core] [--release CODENAME] ARCH..." >&2; exit 2; }

for arch in "$@"; do
  started=$SECONDS
  codename=$release
  if [ -z "$codename" ]; then
    case "$arch" in
      s390x | ppc64el | armel) codename=bookworm ;;  # Debian 13's are not all served here
      *) codename=trixie ;;
    esac
  fi
  FAIL_NAME="check-architecture ($arch, Debian $codename)"
  out=$PWD/build-$arch
  rm -rf "$out" && mkdir -p "$out"
  DEB_BUILD_PROFILES=$profiles bash scripts/package.sh --release "$codename" --host-arch "$arch" "$out" \
    >"$out/package.out" 2>"$out/package.log" ||
    { show_log "$out/package.log"; fail "package.sh"; }
  log=$(grep '\.build$' "$out/package.out")
  grep -E '^(Lintian|blhc):' "$out/package.log"
  grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|Total Test time' "$log" || true
  grep -qE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: tst_bench \.+ +Passed' "$log" ||
    fail "tst_bench did not pass in the build (its log: $log)"
  echo "== $arch: built by sbuild for Debian $codename, its $suite passed under qemu-user, in $(since "$started")"
done
