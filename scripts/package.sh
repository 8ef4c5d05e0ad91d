#!/usr/bin/env bash
# Builds Varnelle's Debian package from this tree and prints the package's path as its last line:
# a Release build with Debian's hardening flags, installed by `cmake --install` into a staging
# tree, stripped, with the copyright file and changelog Debian's policy asks for, and packed by
# dpkg-deb. Two runs on the same commit give the same bytes: the only time in the package is
# SOURCE_DATE_EPOCH (the commit's date unless set), and no path, user or host goes into it.
# Usage: scripts/package.sh [OUTPUT_DIR]   (as root on Debian 12; default: the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh dpkg-dev >&2   # dpkg-buildflags, dpkg-shlibdeps, dpkg-parsechangelog
mkdir -p "${1:-$root}"
out=$(realpath "${1:-$root}")

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

build=$root/build-package
stage=$build/stage
rm -rf "$build"
mkdir -p "$build"

# Debian's flags: hardening, and -ffile-prefix-map so that no build path is compiled in.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# No RPATH: the program finds its libraries where Debian puts them. AUTOGEN on one thread: run in
# parallel, moc may parse a form's header before uic has written the header it includes, and
# then generates other code from one build to the next.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_SKIP_INSTALL_RPATH=ON -DCMAKE_AUTOGEN_PARALLEL=1 \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$build" -j"$(nproc)" --target varnelle >&2
DESTDIR=$stage cmake --install "$build" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -SVersion)
if [ "$version" != "$changelog_version" ]; then
  echo "package.sh: the project's version $version is not the changelog's $changelog_version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

# As dh_strip and dh_compress would.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/varnelle"
gzip -9n "$stage/usr/share/man/man1/varnelle.1"
doc=$stage/usr/share/doc/varnelle
install -d "$doc"
install -m 644 packaging/debian/copyright "$doc/copyright"
gzip -9n -c packaging/debian/changelog > "$doc/changelog.gz"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage/usr/bin/varnelle"

# Depends: the libraries the program links, as dpkg-shlibdeps works them out (it reads the
# package's name from a control file), and a font for the Japanese texts.
mkdir -p "$build/shlibs/debian"
printf 'Source: varnelle\n\nPackage: varnelle\nArchitecture: any\n' > "$build/shlibs/debian/control"
shlibs=$(cd "$build/shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/varnelle" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends="$shlibs, fonts-ipafont-gothic | fonts-japanese-gothic"

# Installed-Size in KiB, counted as dpkg-gencontrol does: each file rounded up, 1 for anything else.
installed_size=$(find "$stage" -mindepth 1 -printf '%y %s\n' | awk '{ n += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print n }')

mkdir -p "$stage/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" packaging/debian/control.in > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f | sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

deb=$out/varnelle_${version}_${arch}.deb
# One thread: the compressor's output must not depend on the cores or memory free at the time.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$stage" "$deb" >&2
echo "$deb"
