#!/usr/bin/env bash
# Builds Varnelle's Debian packages from this tree, as Debian's build daemons build them: the
# source package (.dsc and .tar.xz) from the project's tracked files, then its binary packages with
# sbuild in a clean root of this machine's release (scripts/debian-tools.sh: only the
# Build-Depends installed, no network, an unprivileged user, that release's lintian and blhc on the
# result): varnelle_<version>_<arch>.deb, the debug symbols (varnelle-dbgsym_<version>_<arch>.deb),
# .buildinfo, .changes and the build's log (.build), all into OUTPUT_DIR; prints their paths, the .deb's
# last. With --host-arch, cross-built for that architecture, its suite run under qemu-user
# (scripts/qemu-user.sh); with --release, built in a root of that release. DEB_BUILD_OPTIONS=nocheck
# skips the suite (the same bytes either way); DEB_BUILD_PROFILES names more build profiles.
# Two builds of the same commit give the same .deb: dh takes its time from debian/changelog, and
# Debian's flags keep the build path out of the program (scripts/check-package.sh, reprotest).
# Usage: scripts/package.sh [--release CODENAME] [--host-arch ARCH] [OUTPUT_DIR]   (as root on
# Debian 12 or 13; installs what it needs; default output: the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/debian-tools.sh
arch=$(dpkg --print-architecture)
release=$(machine_release)
while [ $# -gt 1 ]; do
  case "$1" in
    --host-arch) arch=$2; shift 2 ;;
    --release) release=$2; shift 2 ;;
    *) break ;;
  esac
done
debian_tools
[ "$arch" = "$(dpkg --print-architecture)" ] || bash scripts/qemu-user.sh "$arch" >&2
out=$(realpath -m "${1:-$root}")
mkdir -p "$out"
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
version=$(dpkg-parsechangelog -SVersion)

# The source package, from the tracked files copied into varnelle-VERSION.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/varnelle-$version"
git ls-files -z | xargs -0 cp --parents -t "$work/varnelle-$version"
(cd "$work" && dpkg-source --build "varnelle-$version") >/dev/null
cp "$work/varnelle_$version.dsc" "$work/varnelle_$version.tar.xz" "$out/"

sbuild_package "$release" "$out/varnelle_$version.dsc" "$out" "$arch"
for f in "varnelle_$version.dsc" "varnelle_$version.tar.xz" "varnelle-dbgsym_${version}_$arch.deb" \
  "varnelle_${version}_$arch.buildinfo" "varnelle_${version}_$arch.changes" "varnelle_${version}_$arch.build" \
  "varnelle_${version}_$arch.deb"; do
  [ -f "$out/$f" ] || fail "sbuild made no $f"
  echo "$out/$f"
done
