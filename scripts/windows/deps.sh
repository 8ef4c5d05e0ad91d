#!/usr/bin/env bash
# Cross-builds Varnelle's Windows dependencies from Debian 13's own source packages, with Debian's
# patches, with Debian 13's MinGW-w64 (GCC 14), each as its own DLL: zlib, libpng, PCRE2, HarfBuzz,
# Qt 6.8 (Core, Gui, Widgets, Test, the windows and offscreen platform plugins, the windowsvista
# and modernwindows styles; using those four libraries, never its bundled copies, and without
# FreeType) and libjpeg-turbo. Runs in the Windows build's Debian 13 root (scripts/windows/root.sh)
# whatever the machine runs. Run as root; prints the prefix as its last line.
#
# Versions: each package is built at the newest version Debian 13 (trixie, its updates and its
# security suite) offers whose source the archive serves. Where the newest listed upload's source
# is not served, the older uploads its changelog names are looked for in the archive's pool, which
# often still serves one that no list names: such a source is vouched for by no signed index, so it
# is taken only when dscverify finds its uploader's signature good against Debian's keyrings and
# its files' checksums right. libjpeg-turbo is 2.1.5 there, as in the Linux builds of Debian 12 and
# 13, so the tiles are the same bytes (the Windows tests check it). Qt's host tools (moc, uic, rcc)
# are Debian 13's qt6-base-dev-tools at the version of the Qt built. Our own patches to a package
# (patches/SOURCE/) are applied after Debian's.
#
# The prefix lives outside the clone, in the Windows cache, named after this recipe, the toolchain's
# versions and the sources' versions: a Debian update leads to a new prefix, built once. One run at
# a time holds the lock; a second run waits, then finds the prefix complete. A build cut off
# half-way resumes where it stopped; the prefix is marked complete only after every install, and its
# work directory is then removed.
#
# The DLLs are the same bytes wherever and whenever they are built: each package is compiled with
# its changelog's date as SOURCE_DATE_EPOCH (the PE time stamp) and with the build paths mapped away.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$(dirname "$here")"
source "$here/root.sh" && in_windows_root "$0" "$@"
toolchain="$here/mingw-w64-x86_64.cmake"
cache=$WINDOWS_CACHE
export LC_ALL=C.UTF-8 TZ=UTC DEBIAN_FRONTEND=noninteractive
umask 022

# dget downloads with curl (only recommended by devscripts, so not installed with it here).
tools=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev cmake ninja-build nasm dpkg-dev perl python3 devscripts debian-keyring curl)
bash "$scripts/install-deps.sh" "${tools[@]}" >&2

mkdir -p "$cache/sources"
exec 9>"$cache/deps.lock"
if ! flock -n 9; then
  echo "Waiting for another build of the Windows dependencies to finish..." >&2
  flock 9
fi

# The archive's source entries are the root's (scripts/windows/root.sh); the lists are brought up
# to date at every run, so that a Debian update is seen at once.
bash "$scripts/apt-get.sh" update >&2 ||
  echo "warning: apt-get update failed; using the package lists as they are" >&2

# newest_first: the versions on standard input, newest first by Debian's own ordering, once each.
newest_first() {
  local listed=() sorted=() v i
  mapfile -t listed < <(sort -u)
  for v in ${listed[@]+"${listed[@]}"}; do
    [ -n "$v" ] || continue
    i=0
    while [ $i -lt ${#sorted[@]} ] && dpkg --compare-versions "${sorted[$i]}" gt "$v"; do i=$((i + 1)); done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# Debian 13's listed versions of source package $1, newest first.
offered_versions() {
  apt-cache madison "$1" |
    awk -F'|' '$3 ~ / trixie(-updates|-security)?\/main Sources$/ { gsub(/ /, "", $2); print $2 }' | newest_first
}

# download NAME VERSION [DSC-ADDRESS]: the source package's files, once, into
# $cache/sources/NAME_VERSION: through apt, which the archive's signed lists vouch for, or, given
# the address of a .dsc in the archive's pool, with dget, then checked with dscverify (the
# uploader's signature against Debian's keyrings, every file against the .dsc's checksums).
# Returns 1 when the archive does not serve it; ends the run when a pool source fails the check.
download() {
  local name=$1 version=$2 address=${3:-} dir="$cache/sources/$1_$2"
  [ -e "$dir/.complete" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  if [ -z "$address" ]; then
    # Where the .dsc is, asked before the download (apt prints no address for a file already here).
    if (cd "$dir" && apt-get source --print-uris --only-source "$name=$version" 2>/dev/null |
      sed -n "s/^'\([^']*\.dsc\)'.*/\1/p" >dsc-uri &&
      apt-get source --download-only --only-source "$name=$version" >download.log 2>&1); then
      touch "$dir/.complete"
      return 0
    fi
  elif (cd "$dir" && dget --quiet --download-only --allow-unauthenticated "$address" >download.log 2>&1); then
    if ! (cd "$dir" && dscverify ./*.dsc >verify.log 2>&1); then
      cat "$dir/verify.log" >&2
      echo "$name $version, from the archive's pool ($address), fails dscverify: not built" >&2
      exit 1
    fi
    echo "$address" >"$dir/dsc-uri"
    touch "$dir/.complete"
    return 0
  fi
  rm -rf "$dir"
  return 1
}

# choose NAME: the newest version whose source the archive serves, of those Debian 13 lists and,
# when the newest listed is not served, those its changelog names (looked for in the pool of the
# archive and of its security suite); appends "NAME VERSION NEWEST-LISTED" to $resolved.
resolved=""
choose() {
  local name=$1 offered candidates newest v listed_dsc pool others
  mapfile -t offered < <(offered_versions "$name")
  [ ${#offered[@]} -gt 0 ] || { echo "Debian 13 offers no source package $name" >&2; exit 1; }
  newest=${offered[0]}
  if download "$name" "$newest"; then
    resolved+="$name $newest $newest"$'\n'
    return
  fi
  mapfile -t candidates < <({ printf '%s\n' "${offered[@]}"
    python3 "$here/unserved.py" --versions "$name" "$newest"; } | newest_first)
  listed_dsc=$(cd /tmp && apt-get source --print-uris --only-source "$name=$newest" 2>/dev/null |
    sed -n "s/^'\([^']*\)\.dsc'.*/\1/p")
  pool=${listed_dsc%/*}
  case "$pool" in
    */debian-security/pool/updates/*) others=("$pool" "${pool/\/debian-security\/pool\/updates\//\/debian\/pool\/}") ;;
    *) others=("$pool" "${pool/\/debian\/pool\//\/debian-security\/pool\/updates\/}") ;;
  esac
  for v in "${candidates[@]}"; do
    dpkg --compare-versions "$v" lt "$newest" || continue
    if printf '%s\n' "${offered[@]}" | grep -qxF -- "$v"; then
      download "$name" "$v" || continue
    else
      for address in "${others[@]}"; do
        download "$name" "$v" "$address/${name}_${v#*:}.dsc" && break
      done
      [ -e "$cache/sources/${name}_$v/.complete" ] || continue
    fi
    echo "warning: Debian 13 lists $name $newest, but the archive serves its source only up to $v;" \
      "building $v from $(cat "$cache/sources/${name}_$v/dsc-uri")" >&2
    resolved+="$name $v $newest"$'\n'
    return
  done
  echo "the archive serves no source of $name" >&2
  exit 1
}

choose zlib
choose libpng1.6
choose pcre2
choose harfbuzz
choose qt6-base
choose libjpeg-turbo
version_of() { awk -v n="$1" '$1 == n { print $2 }' <<<"$resolved"; }

# The tiles are the same bytes only with the libjpeg-turbo release the Linux build links.
jpeg_upstream=$(dpkg-query -W -f='${source:Upstream-Version}' libjpeg62-turbo)
if [ "$(version_of libjpeg-turbo | sed 's/^[0-9]*://; s/-[^-]*$//')" != "$jpeg_upstream" ]; then
  echo "libjpeg-turbo $(version_of libjpeg-turbo) is not the $jpeg_upstream of the Linux build" >&2
  exit 1
fi

# Qt's host tools at the version of the Qt built here.
qt_version=$(version_of qt6-base)
if [ "$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null)" != "$qt_version" ]; then
  bash "$scripts/apt-get.sh" install -y --no-install-recommends --allow-downgrades \
    "qt6-base-dev-tools=$qt_version" "qt6-base-dev=$qt_version" >&2 ||
    { echo "Debian 13's qt6-base-dev-tools $qt_version does not install" >&2; exit 1; }
fi

# The key: this recipe, the toolchain file, our patches' changes (not their descriptions), the
# versions of the sources and of the tools that compile them.
recipe_hash="$( (cat "$0" "$toolchain"; sed -n '/^--- /,$p' "$here"/patches/*/*.patch; printf '%s' "$resolved"
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake ninja-build nasm qt6-base-dev-tools) |
  sha256sum | cut -c1-12)"
prefix="$cache/deps-$recipe_hash"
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
  version=$(version_of "$name")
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
# (text is drawn by Windows' own font engines), the MIME database, the Markdown reader and writer
# (Qt's bundled md4c), the GIF and ICO image plugins and windeployqt. The XML stream classes stay
# (Qt Gui's PDF code needs the writer, and 6.8 builds no writer alone), and so does Direct2D, under
# which 6.8 keeps its DirectWrite font code (the direct2d platform plugin is built, not shipped).
# moc runs on one thread: in parallel it may write other code. Qt's own unity build (up to 32
# sources compiled as one) takes far fewer processor-seconds than one compilation a source.
cmake_build qt6-base \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DCMAKE_AUTOGEN_PARALLEL=1 \
  -DQT_UNITY_BUILD=ON \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF \
  -DFEATURE_windeployqt=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
  -DFEATURE_freetype=OFF -DFEATURE_harfbuzz=ON -DFEATURE_mimetype=OFF \
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF \
  -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_pcre2=ON \
  -DFEATURE_system_harfbuzz=ON -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF

# What the package's bill of materials and notices are made from: each source package, the version
# built, the newest Debian 13 lists, and where its source is.
while read -r name version newest; do
  [ -n "$name" ] || continue
  printf '%s\t%s\t%s\t%s\n' "$name" "$version" "$newest" "$(cat "$cache/sources/${name}_$version/dsc-uri")"
done <<<"$resolved" >"$prefix/share/doc/sources.tsv"

touch "$prefix/.complete"
echo "Windows dependencies built in $((SECONDS - started)) s; kept in $prefix" >&2
# The sources and objects are no longer needed once the prefix is complete.
rm -rf "$work"
echo "$prefix"
