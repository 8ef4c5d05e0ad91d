# shellcheck shell=bash
# The Windows build's own Debian 13 root, for the scripts that build and test the Windows program.
# Sourced by each of them as
#   source scripts/windows/root.sh && in_windows_root "$0" "$@"
# which, outside the root, runs the script again inside it and ends the caller with its status;
# inside the root it returns at once. So the Windows dependencies, the program, its tests and its
# packages are built with Debian 13's MinGW-w64, CMake, Qt host tools, Wine and NSIS whatever
# release the machine runs, and the same bytes come out on any machine.
#
# The root is /var/cache/varnelle/windows-trixie/root (scripts/lib.sh, release_root: made once with
# mmdebstrap, brought up to date at each use, one user at a time). Inside it, the project's folder
# and the Windows cache (WINDOWS_CACHE: the dependency sources and prefixes) are the host's own, at
# the same paths, so that what a script builds is found where it says; so are the folders a script
# names in WINDOWS_ROOT_BINDS (an array) before the call, its output folder say.

WINDOWS_CACHE=${VARNELLE_CACHE:-/var/cache/varnelle}/windows
WINDOWS_RELEASE=trixie

in_windows_root() {  # SCRIPT ARGUMENT...
  [ -e /etc/varnelle-windows-root ] && return 0
  local script project status=0
  script=$(realpath "$1")
  shift
  project=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  source "$project/scripts/lib.sh"
  mkdir -p "$WINDOWS_CACHE"
  release_root "$WINDOWS_RELEASE" "windows-$WINDOWS_RELEASE"
  # apt-get source (deps.sh) needs the archive's source entries, which a new root does not list:
  # the root's own suites, written whole at every use. Here, not in deps.sh, whose text names the
  # dependencies' prefix: the entries do not change what is built.
  source_sources "$WINDOWS_RELEASE" >"$ROOT/etc/apt/sources.list.d/varnelle-deb-src.sources.new" || exit 1
  mv "$ROOT/etc/apt/sources.list.d/varnelle-deb-src.sources.new" "$ROOT/etc/apt/sources.list.d/varnelle-deb-src.sources"
  touch "$ROOT/etc/varnelle-windows-root"
  ROOT_BINDS=("$project" "$WINDOWS_CACHE" ${WINDOWS_ROOT_BINDS[@]+"${WINDOWS_ROOT_BINDS[@]}"})
  ROOT_ENV=(SOURCE_DATE_EPOCH VARNELLE_CACHE)
  in_root bash -c 'cd "$1" 2>/dev/null || cd /; shift; exec bash "$@"' windows-root "$PWD" "$script" "$@" ||
    status=$?
  exit "$status"
}
