#!/usr/bin/env bash
# Configures a Windows build of Varnelle in BUILD_DIR with CMake and Ninja, cross-compiled with
# Debian 13's MinGW-w64 against the dependency prefix (built by deps.sh when missing), in the
# Windows build's Debian 13 root (root.sh). Installs the tools it needs. Prints the dependency prefix
# as its last line.
# Usage: scripts/windows/configure.sh BUILD_DIR [CMAKE_ARGUMENT...]   (as root; BUILD_DIR in the project)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/windows/root.sh" && in_windows_root "$0" "$@"
build=$1
shift

prefix="$(bash "$root/scripts/windows/deps.sh" | tail -n1)"
bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 ninja-build qt6-base-dev-tools python3 >&2

# A build directory configured against another prefix (the dependencies were rebuilt after a Debian
# update) starts afresh: its cache still names the old prefix's toolchain and libraries.
if [ "$(cat "$build/.deps-prefix" 2>/dev/null)" != "$prefix" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
mkdir -p "$build"
echo "$prefix" >"$build/.deps-prefix"
# Qt's own toolchain file adds the prefix to the places CMake searches and chains to ours.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/scripts/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
echo "$prefix"
