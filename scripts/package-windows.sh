#!/usr/bin/env bash
# Packages the Windows program: a portable zip (varnelle.exe and varnelle-mosaic.exe, the DLLs and
# Qt plugins they load and
# nothing else, qt.conf, LICENSE.txt, README.txt, THIRD-PARTY.txt, the CycloneDX bill of materials)
# and an NSIS installer of the same files; the bill of materials also beside them. Two runs on the
# same commit give the same zip: the program is linked with the commit's date (SOURCE_DATE_EPOCH)
# as its time stamp, no build path is compiled in, and the zip's entries are sorted and dated with
# the commit's date. Prints the bill of materials' path, the zip's, then the installer's.
# Usage: scripts/package-windows.sh [OUTPUT_DIR]   (as root: builds in the Windows build's Debian 13
# root, scripts/windows/root.sh; installs what it needs, builds the Windows dependencies when they
# are missing; default output: the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
# The sources' date (scripts/source-date.sh), taken before the Windows root, which does not see the
# repository of a git worktree.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(bash scripts/source-date.sh)
  export SOURCE_DATE_EPOCH
fi
mkdir -p "${1:-.}"
out=$(realpath "${1:-.}")
WINDOWS_ROOT_BINDS=("$out")
source scripts/windows/root.sh && in_windows_root "$0" "$out"
root=$PWD

export LC_ALL=C.UTF-8 TZ=UTC
umask 022

build=$root/build-windows-package
rm -rf "$build"
# AUTOGEN on one thread: run in parallel, moc may generate other code from one build to the next.
prefix=$(bash scripts/windows/configure.sh "$build" -DBUILD_TESTING=OFF -DCMAKE_AUTOGEN_PARALLEL=1 \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." | tail -n1)
bash scripts/install-deps.sh nsis python3 git >&2
cmake --build "$build" -j"$(nproc)" --target varnelle varnelle-mosaic >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=varnelle-$version-windows-x64

# The folder as the user gets it.
stage=$build/stage/$name
mkdir -p "$stage"
cp "$build/bin/varnelle.exe" "$build/bin/varnelle-mosaic.exe" "$stage/"
python3 scripts/windows/deploy.py "$stage" "$prefix" platforms/qwindows styles/qmodernwindowsstyle >&2
find "$stage" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
crlf() { sed 's/\r*$/\r/' "$@"; }
crlf LICENSE > "$stage/LICENSE.txt"
sed "s/@VERSION@/$version/g" packaging/windows/README.txt | crlf > "$stage/README.txt"
# The licences of what the DLLs are built from, as Debian records them for the source packages
# they are built from (the dependency prefix keeps each one's debian/copyright).
versions=$(python3 scripts/windows/sbom.py versions "$prefix")
{
  sed "s/@VERSION@/$version/g" packaging/windows/THIRD-PARTY.txt |
    while IFS= read -r line; do
      while read -r source source_version; do line=${line//@$source@/$source_version}; done <<<"$versions"
      printf '%s\n' "$line"
    done
  for notice in "Qt's qtbase (qt6-base):$prefix/share/doc/qt6-base/copyright" \
    "zlib:$prefix/share/doc/zlib/copyright" \
    "libpng (libpng1.6):$prefix/share/doc/libpng1.6/copyright" \
    "PCRE2 (pcre2):$prefix/share/doc/pcre2/copyright" \
    "HarfBuzz (harfbuzz):$prefix/share/doc/harfbuzz/copyright" \
    "libjpeg-turbo:$prefix/share/doc/libjpeg-turbo/copyright" \
    "GCC's run-time libraries (libstdc++, libgcc):/usr/share/doc/gcc-mingw-w64-base/copyright" \
    "MinGW-w64 (winpthreads):/usr/share/doc/mingw-w64-common/copyright" \
    "GNU Lesser General Public License, version 3:/usr/share/common-licenses/LGPL-3" \
    "GNU General Public License, version 3:/usr/share/common-licenses/GPL-3"; do
    printf '\n\n%s\n%s\n\n' "${notice%%:*}" "$(printf '=%.0s' {1..78})"
    cat "${notice#*:}"
  done
} | crlf > "$stage/THIRD-PARTY.txt"
if grep -q '@[a-z0-9.+-]*@' "$stage/THIRD-PARTY.txt"; then
  echo "THIRD-PARTY.txt: a component's version is missing" >&2
  exit 1
fi

# The bill of materials lists every other file of the package; it goes inside and beside both.
bom_name=$name.cdx.json
python3 scripts/windows/sbom.py bom "$stage" "$prefix" "$version" "$build/$bom_name"
cp "$build/$bom_name" "$stage/$bom_name"
cp "$build/$bom_name" "$out/$bom_name"

zip=$out/$name.zip
python3 scripts/windows/pack-zip.py "$zip" "$build/stage" "$name"

# The installer lists its files one by one, and its uninstaller removes exactly those.
(cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||') > "$build/files"
python3 - "$build/files" "$build/install.nsh" "$build/uninstall.nsh" <<'PY'
import os, sys
files = [line.rstrip("\n") for line in open(sys.argv[1])]  # relative, with "/"
folders = sorted({os.path.dirname(f) for f in files})
win = lambda path: path.replace("/", "\\")
with open(sys.argv[2], "w") as install:
    for folder in folders:
        install.write('SetOutPath "$INSTDIR%s"\n' % ("\\" + win(folder) if folder else ""))
        install.writelines('File "${STAGE}\\%s"\n' % win(f) for f in files if os.path.dirname(f) == folder)
    install.write('SetOutPath "$INSTDIR"\n')
with open(sys.argv[3], "w") as uninstall:
    uninstall.writelines('Delete "$INSTDIR\\%s"\n' % win(f) for f in files)
    uninstall.writelines('RMDir "$INSTDIR\\%s"\n' % win(folder) for folder in reversed(folders) if folder)
PY
setup=$out/$name-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DICON="$root/src/app/resources/varnelle.ico" \
  -DINSTALL_FILES="$build/install.nsh" -DUNINSTALL_FILES="$build/uninstall.nsh" -DOUTFILE="$setup" \
  packaging/windows/varnelle.nsi >&2

echo "$out/$bom_name"
echo "$zip"
echo "$setup"
