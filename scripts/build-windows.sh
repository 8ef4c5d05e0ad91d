#!/usr/bin/env bash
# Builds the Windows program, varnelle-bench.exe and the test programs into build-windows/bin/,
# with the DLLs and Qt plugins they load beside them, so that each runs under a plain `wine`.
# Run as root: builds in the Windows build's Debian 13 root (scripts/windows/root.sh), installs what
# it needs and builds the Windows dependencies when they are missing (scripts/windows/deps.sh).
# Prints the path of varnelle.exe last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/root.sh && in_windows_root "$0" "$@"
root="$PWD"
source scripts/lib.sh && compiler_cache "$WINDOWS_CACHE/ccache"

prefix="$(bash scripts/windows/configure.sh build-windows -DVARNELLE_WERROR=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh" "${CCACHE_CMAKE[@]}" | tail -n1)"
cmake --build build-windows -j"$(nproc)"

# The run-time beside the programs; the tests also use the offscreen platform and the reference
# coder of the same libjpeg-turbo.
python3 scripts/windows/deploy.py build-windows/bin "$prefix" \
  platforms/qwindows platforms/qoffscreen styles/qmodernwindowsstyle >&2
cp "$prefix/bin/djpeg.exe" "$prefix/bin/cjpeg.exe" build-windows/bin/
echo "$root/build-windows/bin/varnelle.exe"
