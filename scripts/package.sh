#!/usr/bin/env bash
# Builds Varnelle's Debian packages from this tree with dpkg-buildpackage (unsigned): the source
# package (.dsc and .tar.xz), varnelle_<version>_<arch>.deb, the debug symbols
# (varnelle-dbgsym_<version>_<arch>.deb), .buildinfo and .changes, all into OUTPUT_DIR, and prints
# the path of the .deb last. The build runs in build-package/, on a copy of the project's tracked
# files (dpkg-buildpackage writes its results beside the source tree). Two builds of the same
# commit give the same .deb: dh takes its time from debian/changelog, and Debian's flags keep the
# build path out of the program.
# Usage: scripts/package.sh [OUTPUT_DIR]   (as root on Debian 12; installs what the build needs;
# default output: the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh build-essential dpkg-dev >&2
if ! dpkg-checkbuilddeps 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  bash scripts/apt-get.sh update >&2
  bash scripts/apt-get.sh build-dep -y --no-install-recommends "$root" >&2
fi
mkdir -p "${1:-$root}"
out=$(realpath "${1:-$root}")
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

version=$(dpkg-parsechangelog -SVersion)
build=$root/build-package
source=$build/varnelle-$version
rm -rf "$build"
mkdir -p "$source"
git ls-files -z | xargs -0 cp --parents -t "$source"
(cd "$source" && dpkg-buildpackage --no-sign -jauto) >&2

arch=$(dpkg --print-architecture)
for f in "varnelle_$version.dsc" "varnelle_$version.tar.xz" "varnelle-dbgsym_${version}_$arch.deb" \
  "varnelle_${version}_$arch.buildinfo" "varnelle_${version}_$arch.changes" "varnelle_${version}_$arch.deb"; do
  [ "$build/$f" -ef "$out/$f" ] || cp "$build/$f" "$out/"
  echo "$out/$f"
done
