#!/usr/bin/env bash
# Cross-builds Varnelle's Windows dependencies from Debian 12's own source packages, with Debian's
# patches, with Debian's MinGW-w64, each as its own DLL: zlib, libpng, PCRE2, HarfBuzz, Qt (Core,
# Gui, Widgets, Test, the windows and offscreen platform plugins, the windowsvista style; using
# those four libraries, never its bundled copies, and without FreeType) and libjpeg-turbo. Run as
# root; prints the prefix as its last line.
#
# Versions: each package is built at the newest version that Debian 12 (bookworm, its updates and
# its security suite) offers, except libjpeg-turbo, built at the version of the installed
# libjpeg62-turbo that the Linux build links, so that both builds write the same tile bytes. Our own
# patches to Qt (patches/qt6-base/) are applied after Debian's.
#
# The prefix lives outside the clone, named after this recipe and those versions: a Debian update
# leads to a new prefix, built once. One run at a time holds the lock; a second run waits, then
# finds the prefix complete. A build cut off half-way resumes where it stopped; the prefix is marked
# complete only after every install, and its work directory is then removed.
#
# The DLLs are the same bytes wherever and whenever they are built: each package is compiled with
# its changelog's date as SOURCE_DATE_EPOCH (the PE time stamp) and with the build paths mapped away.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$(dirname "$here")"
toolchain="$here/mingw-w64-x86_64.cmake"
cache="${VARNELLE_WINDOWS_CACHE:-/var/cache/varnelle}"
# Qt's host tools (moc, uic, rcc) must be the version of the Qt built here, 6.4 from Debian 12's
# sources: only Debian 12's qt6-base-dev-tools are.
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != bookworm ]; then
  echo "the Windows build needs Debian 12 (bookworm): its Qt 6.4 host tools and MinGW-w64;" \
    "this machine runs $(. /etc/os-release && echo "$PRETTY_NAME")" >&2
  exit 1
fi
export LC_ALL=C.UTF-8 TZ=UTC DEBIAN_FRONTEND=noninteractive
umask 022

bash "$scripts/install-deps.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  nasm ninja-build dpkg-dev qt6-base-dev-tools perl >&2

mkdir -p "$cache/sources"
exec 9>"$cache/windows-deps.lock"
if ! flock -n 9; then
  echo "Waiting for another build of the Windows dependencies to finish..." >&2
  flock 9
fi

# apt-get source needs the archive's source entries, which a fresh machine does not list; the
# source lists are brought up to date at every run, so that a Debian update is seen at once.
src_list=/etc/apt/sources.list.d/varnelle-deb-src.sources
if [ ! -e "$src_list" ]; then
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
fi
bash "$scripts/apt-get.sh" update >&2 ||
  echo "warning: apt-get update failed; using the package lists as they are" >&2

# Debian 12's versions of source package $1, newest first (by Debian's own ordering).
offered_versions() {
  local listed=() sorted=() v i
  mapfile -t listed < <(apt-cache madison "$1" |
    awk -F'|' '$3 ~ / bookworm(-updates|-security)?\/main Sources$/ { gsub(/ /, "", $2); print $2 }' | sort -u)
  for v in "${listed[@]}"; do
    i=0
    while [ $i -lt ${#sorted[@]} ] && dpkg --compare-versions "${sorted[$i]}" gt "$v"; do i=$((i + 1)); done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# download NAME VERSION: the source package's files, once, into $cache/sources/NAME_VERSION.
download() {
  local dir="$cache/sources/$1_$2"
  [ -e "$dir/.complete" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  # Where the .dsc is, asked before the download (apt prints no address for a file already here).
  if (cd "$dir" && apt-get source --print-uris --only-source "$1=$2" 2>/dev/null |
    sed -n "s/^'\([^']*\.dsc\)'.*/\1/p" >dsc-uri &&
    apt-get source --download-only --only-source "$1=$2" >download.log 2>&1); then
    touch "$dir/.complete"
  else
    tail -n 3 "$dir/download.log" >&2
    rm -rf "$dir"
    return 1
  fi
}

# choose NAME [VERSION]: the newest offered version whose source the archive serves (or VERSION,
# which must be served); appends "NAME VERSION NEWEST-OFFERED" to $resolved.
resolved=""
choose() {
  local name=$1 wanted=${2:-} offered v
  mapfile -t offered < <(offered_versions "$name")
  [ ${#offered[@]} -gt 0 ] || { echo "Debian 12 offers no source package $name" >&2; exit 1; }
  if [ -n "$wanted" ]; then
    download "$name" "$wanted" || {
      echo "the archive no longer serves $name $wanted, the installed libjpeg62-turbo's source:" \
        "upgrade it (apt-get install libjpeg62-turbo-dev) and run again" >&2
      exit 1
    }
    resolved+="$name $wanted ${offered[0]}"$'\n'
    return
  fi
  for v in "${offered[@]}"; do
    if download "$name" "$v"; then
      [ "$v" = "${offered[0]}" ] || echo "warning: Debian 12 lists $name ${offered[0]}, but the" \
        "archive serves its source only up to $v here; building $v" >&2
      resolved+="$name $v ${offered[0]}"$'\n'
      return
    fi
  done
  echo "the archive serves no source of $name" >&2
  exit 1
}

jpeg_version="$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo)"
choose zlib
choose libpng1.6
choose pcre2
choose harfbuzz
choose qt6-base
choose libjpeg-turbo "$jpeg_version"

recipe_hash="$( (cat "$0" "$toolchain" "$here"/patches/*/*.patch; printf '%s' "$resolved") |
  sha256sum | cut -c1-12)"
prefix="$cache/windows-$recipe_hash"
work="$prefix.work"

if [ -e "$prefix/.complete" ]; then
  rm -rf "$work" # left by a run stopped between marking the prefix complete and cleaning up
  echo "$prefix"
  exit 0
fi
mkdir -p "$work" "$prefix"
jobs="$(nproc)"
started=$SECONDS

# unpack NAME: the source package, Debian's patches applied (and then ours), into $work/NAME;
# sets $src and exports SOURCE_DATE_EPOCH and the compiler flags for it.
unpack() {
  local name=$1 version
  version="$(awk -v n="$name" '$1 == n { print $2 }' <<<"$resolved")"
  src="$work/$name"
  if [ ! -e "$src.unpacked" ]; then
    rm -rf "$src"
    dpkg-source --no-check -x "$cache/sources/${name}_$version"/*.dsc "$src" >/dev/null
    if [ -d "$here/patches/$name" ]; then
      for patch in "$here/patches/$name"/*.patch; do patch -d "$src" -p1 --quiet <"$patch"; done
    fi
    touch "$src.unpacked"
  fi
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)"
  export SOURCE_DATE_EPOCH QT_RCC_SOURCE_DATE_OVERRIDE="$SOURCE_DATE_EPOCH"
  flags="-ffile-prefix-map=$work=/build -ffile-prefix-map=$prefix=/prefix"
  mkdir -p "$prefix/share/doc/$name"
  cp "$src/debian/copyright" "$prefix/share/doc/$name/copyright"
}

# cmake_build NAME CMAKE-ARGS...: configures once, then builds (Ninja resumes an interrupted
# build) and installs into the prefix.
cmake_build() {
  local name=$1
  shift
  unpack "$name"
  if [ ! -e "$work/$name.configured" ]; then
    cmake -G Ninja -S "$src" -B "$work/$name-build" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVARNELLE_DEPS_PREFIX="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "$@" >"$work/$name.configure.log" ||
      { tail -n 40 "$work/$name.configure.log" >&2; exit 1; }
    touch "$work/$name.configured"
  fi
  cmake --build "$work/$name-build" -j"$jobs"
  cmake --install "$work/$name-build" >/dev/null
}

# zlib's own Windows build files are not in Debian's source (and its CMake build needs them), so
# the library is compiled directly: zlib1.dll with the import library libz.dll.a, as usual.
unpack zlib
(
  cd "$src"
  x86_64-w64-mingw32-gcc-posix -O2 $flags -DZLIB_DLL -shared -o zlib1.dll \
    adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c \
    inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c -Wl,--out-implib,libz.dll.a
  install -D -m 644 zlib1.dll "$prefix/bin/zlib1.dll"
  install -D -m 644 libz.dll.a "$prefix/lib/libz.dll.a"
  install -D -m 644 -t "$prefix/include" zlib.h zconf.h
)

cmake_build libpng1.6 -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
  -Dld-version-script=OFF

# Qt needs only the 16-bit library; no JIT (no writable code pages).
cmake_build pcre2 -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=OFF \
  -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=OFF \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF

cmake_build harfbuzz -DBUILD_SHARED_LIBS=ON -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF \
  -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF

cmake_build libjpeg-turbo -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_JPEG8=OFF -DWITH_TURBOJPEG=OFF \
  -DENABLE_STATIC=OFF

# Debian's source leaves out src/3rdparty/wintab (so no tablet events), and Debian's own patch
# turns androiddeployqt on when cross-compiling. Off besides what Varnelle does not use: FreeType
# (text is drawn by Windows' own font engines), the XML stream reader and writer, and the Markdown
# reader and writer (Qt's bundled md4c). moc runs on one thread: in parallel it may write other code.
cmake_build qt6-base \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DCMAKE_AUTOGEN_PARALLEL=1 \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF \
  -DFEATURE_freetype=OFF -DFEATURE_harfbuzz=ON -DFEATURE_xmlstream=OFF \
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF \
  -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_pcre2=ON \
  -DFEATURE_system_harfbuzz=ON -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF

# What the package's bill of materials and notices are made from: each source package, the version
# built, the newest Debian 12 lists, and where its source is.
while read -r name version newest; do
  [ -n "$name" ] || continue
  printf '%s\t%s\t%s\t%s\n' "$name" "$version" "$newest" "$(cat "$cache/sources/${name}_$version/dsc-uri")"
done <<<"$resolved" >"$prefix/share/doc/sources.tsv"

touch "$prefix/.complete"
echo "Windows dependencies built in $((SECONDS - started)) s; kept in $prefix" >&2
# The sources and objects are no longer needed once the prefix is complete.
rm -rf "$work"
echo "$prefix"
