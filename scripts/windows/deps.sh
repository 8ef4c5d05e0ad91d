#!/usr/bin/env bash
# Cross-builds Varnelle's Windows dependencies from Debian's own source packages with Debian's
# MinGW-w64: Qt (Core, Gui, Widgets, Test, the windows platform plugin, the windowsvista style, Qt's
# bundled zlib, libpng, FreeType, HarfBuzz and PCRE2) and libjpeg-turbo (the Linux build's version,
# so that tiles come out the same bytes). Run as root; prints the prefix as its last line.
#
# The prefix lives outside the clone and is named after this script and the toolchain file, so a
# later run with the same recipe finds it complete and does nothing. A build cut off half-way
# resumes where it stopped (the work directory keeps the sources and Ninja's state); the prefix is
# marked complete only after both installs have finished.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
toolchain="$here/mingw-w64-x86_64.cmake"

qt_source=qt6-base
qt_version=6.4.2+dfsg-10
jpeg_source=libjpeg-turbo
jpeg_version=1:2.1.5-2

recipe_hash="$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)"
cache="${VARNELLE_WINDOWS_CACHE:-/var/cache/varnelle}"
prefix="$cache/windows-$recipe_hash"
work="$prefix.work"

if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

bash "$here/../install-deps.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  nasm ninja-build dpkg-dev qt6-base-dev-tools

# apt-get source needs the archive's source entries, which a fresh machine does not list.
src_list=/etc/apt/sources.list.d/varnelle-deb-src.sources
if ! apt-cache showsrc "$qt_source" 2>/dev/null | grep -q "^Version: $qt_version\$"; then
  cat >"$src_list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update
fi

mkdir -p "$work"
jobs="$(nproc)"

# fetch NAME VERSION: unpacks the source package once into $work/NAME (with Debian's patches).
fetch() {
  local name="$1" version="$2"
  if [ ! -e "$work/$name.fetched" ]; then
    rm -rf "$work/$name" "$work/$name.download"
    mkdir -p "$work/$name.download"
    (cd "$work/$name.download" && apt-get source --only-source "$name=$version")
    local dir
    dir="$(find "$work/$name.download" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    mv "$dir" "$work/$name"
    rm -rf "$work/$name.download"
    touch "$work/$name.fetched"
  fi
}

# build NAME CMAKE-ARGS...: configures once, then builds (Ninja resumes an interrupted build) and
# installs into the prefix.
build() {
  local name="$1"
  shift
  if [ ! -e "$work/$name.configured" ]; then
    cmake -G Ninja -S "$work/$name" -B "$work/$name-build" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    touch "$work/$name.configured"
  fi
  cmake --build "$work/$name-build" -j"$jobs"
  cmake --install "$work/$name-build"
}

started=$SECONDS
fetch "$jpeg_source" "$jpeg_version"
build "$jpeg_source" -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_JPEG8=OFF -DWITH_TURBOJPEG=OFF \
  -DENABLE_STATIC=OFF

fetch "$qt_source" "$qt_version"
# Debian's source leaves out src/3rdparty/wintab (so no tablet events), and Debian's own patch
# turns androiddeployqt on when cross-compiling.
build "$qt_source" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF -DFEATURE_system_libb2=OFF \
  -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON

touch "$prefix/.complete"
echo "Windows dependencies built in $((SECONDS - started)) s; kept in $prefix" >&2
# The sources and objects are no longer needed once the prefix is complete.
rm -rf "$work"
echo "$prefix"
