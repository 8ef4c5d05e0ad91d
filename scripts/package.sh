#!/usr/bin/env bash
# Builds Varnelle's Debian packages from this tree with dpkg-buildpackage (unsigned): the source
# package (.dsc and .tar.xz), varnelle_<version>_<arch>.deb, the debug symbols
# (varnelle-dbgsym_<version>_<arch>.deb), .buildinfo and .changes, all into OUTPUT_DIR, and prints
# the path of the .deb last. The build runs on a copy of the project's tracked files
# (dpkg-buildpackage writes its results beside the source tree): in build-package/ for this
# machine's architecture; for another (--host-arch), cross-built as Debian cross-builds, in a root
# of this machine's release that holds that architecture's side of the archive
# (scripts/debian-release.sh, cross_root), its Build-Depends installed there by apt-get build-dep
# as an unprivileged user builds it, and its test suite run under qemu-user. Two builds of the same
# commit give the same .deb: dh takes its time from debian/changelog, and Debian's flags keep the
# build path out of the program.
# Usage: scripts/package.sh [--host-arch ARCH] [OUTPUT_DIR]   (as root on Debian 12 or 13;
# installs what the build needs; default output: the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/debian-release.sh
bash scripts/install-deps.sh build-essential dpkg-dev >&2
arch=$(dpkg --print-architecture)
if [ "${1:-}" = --host-arch ]; then
  arch=${2:?usage: scripts/package.sh [--host-arch ARCH] [OUTPUT_DIR]}
  shift 2
fi
mkdir -p "${1:-$root}"
out=$(realpath "${1:-$root}")
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
version=$(dpkg-parsechangelog -SVersion)

# The tracked files, copied into BUILD/varnelle-VERSION.
copy_source() {
  build=$1
  rm -rf "$build"
  mkdir -p "$build/varnelle-$version"
  git ls-files -z | xargs -0 cp --parents -t "$build/varnelle-$version"
}
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  if ! dpkg-checkbuilddeps 2>/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    bash scripts/apt-get.sh update >&2
    bash scripts/apt-get.sh build-dep -y --no-install-recommends "$root" >&2
  fi
  copy_source "$root/build-package"
  (cd "$build/varnelle-$version" && dpkg-buildpackage --no-sign -jauto) >&2
else
  cross_root "$(machine_release)" "$arch" >&2
  ROOT_ENV=(DEB_BUILD_OPTIONS)
  copy_source "$ROOT/build"
  in_root sh -c 'id builder >/dev/null 2>&1 || useradd --create-home builder'
  in_root chown -R builder /build
  in_root apt-get build-dep -y --no-install-recommends -a "$arch" "/build/varnelle-$version" >&2
  in_root runuser -u builder -- sh -c 'cd "$1" && dpkg-buildpackage --no-sign -jauto --host-arch "$2"' \
    package "/build/varnelle-$version" "$arch" >&2
fi

for f in "varnelle_$version.dsc" "varnelle_$version.tar.xz" "varnelle-dbgsym_${version}_$arch.deb" \
  "varnelle_${version}_$arch.buildinfo" "varnelle_${version}_$arch.changes" "varnelle_${version}_$arch.deb"; do
  [ "$build/$f" -ef "$out/$f" ] || cp "$build/$f" "$out/"
  echo "$out/$f"
done
