#!/usr/bin/env bash
# Checks Varnelle as a desktop package: the desktop entry and the AppStream metadata pass their
# validators, the committed icons are what the drawing gives, lintian finds nothing in the source
# and binary packages, the debug-symbols package holds the program's symbols,
# a second build elsewhere gives the same bytes, and the package installs, starts its window
# under a real X server and window manager, closes, and purges without a trace.
# Usage: scripts/check-package.sh [PACKAGE_DIR]   (as root on Debian 12 or 13; installs what it
# needs; the packages built are kept in PACKAGE_DIR when given, for scripts/check-other-release.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh dpkg-dev lintian gdb desktop-file-utils appstream xvfb xauth xdotool x11-utils openbox \
  imagemagick autopkgtest >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=$work/packages
if [ -n "${1:-}" ]; then
  rm -rf "$1" && mkdir -p "$1" && packages=$(realpath "$1")
fi

step() { echo "== $*"; }
fail() { echo "check-package: $*" >&2; exit 1; }

step "validators"
out=$(desktop-file-validate desktop/org.varnelle.Varnelle.desktop 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
# AppStream 1.0 (Debian 13) wants a homepage, which the project does not have yet: that warning
# alone is accepted (and overridden for lintian on Debian 13, debian/appstream-homepage.overrides).
out=$(appstreamcli validate --no-net desktop/org.varnelle.Varnelle.metainfo.xml 2>&1) ||
  grep -qE '^W: .*url-homepage-missing' <<<"$out" || fail "appstreamcli: $out"
if grep -E '^[EW]:' <<<"$out" | grep -qv 'url-homepage-missing'; then fail "appstreamcli: $out"; fi
echo "$out"
python3 scripts/make-resources.py --check || fail "the icon files are not what scripts/make-resources.py draws"

step "package"
# Without the tests (nocheck gives the same bytes): the test command has just run the suite of this
# commit in build/, and the package's build runs it in dh_auto_test on the other release and for
# arm64 (scripts/check-other-release.sh, scripts/check-arm64.sh).
DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh "$packages" >"$work/package.out" 2>"$work/package.log" ||
  { cat "$work/package.log"; fail "package.sh"; }
deb=$(tail -n 1 "$work/package.out")
changes=$(grep '\.changes$' "$work/package.out")
dbgsym=$(grep -- '-dbgsym_.*\.deb$' "$work/package.out")
while read -r f; do echo "$(basename "$f"): $(stat -c %s "$f") bytes"; done <"$work/package.out"
dpkg-deb --field "$deb" Depends
grep '^Build-Depends' "$(grep '\.dsc$' "$work/package.out")"
# The source package and both binary packages: no error or warning at all (there is no override).
lintian --pedantic --info "$changes" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$changes" >/dev/null 2>&1 || fail "lintian reports errors or warnings"

step "debug symbols"
# The program is stripped; gdb finds its symbols and lines in the dbgsym package by its build id.
dpkg-deb -x "$deb" "$work/bin"
dpkg-deb -x "$dbgsym" "$work/dbg"
id=$(readelf -n "$work/bin/usr/bin/varnelle" | sed -n 's/.*Build ID: //p')
[ -f "$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug file for build id $id"
without=$(gdb -batch -nx -iex "set debug-file-directory /nonexistent" -ex 'info line main' "$work/bin/usr/bin/varnelle" 2>&1 || true)
with=$(gdb -batch -nx -iex "set debug-file-directory $work/dbg/usr/lib/debug" -ex 'info line main' \
  -ex 'info functions ^TileAssignment::Run' "$work/bin/usr/bin/varnelle" 2>&1)
echo "$with"
grep -q 'varnelle.cpp' <<<"$without" && fail "the program itself holds line information: $without"
grep -q 'Line [0-9]* of "[^"]*varnelle.cpp"' <<<"$with" || fail "gdb finds no line of main through the build id"
grep -q 'TileAssignment::Run' <<<"$with" || fail "gdb finds no function TileAssignment::Run through the build id"

step "reproducible"
# The same commit built again from a copy at another path, with other file times: the package must
# be the same bytes.
mkdir -p "$work/copy" "$work/again"
git ls-files -z | xargs -0 cp --parents -t "$work/copy"
find "$work/copy" -type f -exec touch -d '2001-02-03 04:05:06' {} +
second=$(cd "$work/copy" && git init -q && git add -A && DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh "$work/again" 2>"$work/again.log" | tail -n 1) || { cat "$work/again.log"; fail "package.sh, again"; }
sha256sum "$deb" "$second"
if [ "$(sha256sum < "$deb")" != "$(sha256sum < "$second")" ]; then
  for d in "$deb" "$second"; do mkdir -p "$d.x" && dpkg-deb -R "$d" "$d.x"; done
  diff -r "$deb.x" "$second.x" || true
  fail "two builds of the same commit differ"
fi

step "install, start, close, autopkgtest, purge"
ms() { echo $(( (${EPOCHREALTIME/./} - $1) / 1000 )); }
started=${EPOCHREALTIME/./}
DEBIAN_FRONTEND=noninteractive bash scripts/apt-get.sh install -y "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
echo "installed in $(ms "$started") ms"
[ -x /usr/bin/varnelle ] || fail "/usr/bin/varnelle is not installed"
# A failure's screenshot and the program's output stay in build-package/ for the CI log.
bash scripts/x11-session.sh bash scripts/check-installed-window.sh "$root/build-package" ||
  fail "the installed program's window (see build-package/window-failure.png)"
# The package's own test (debian/tests), as Debian runs it: the whole job through the installed
# program's window. Its artifacts stay in build-package/autopkgtest/.
dsc=$(grep '\.dsc$' "$work/package.out")
rm -rf "$root/build-package/autopkgtest"
autopkgtest --output-dir "$root/build-package/autopkgtest" "$dsc" "$deb" -- null >"$work/autopkgtest.log" 2>&1 ||
  { tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest (artifacts in build-package/autopkgtest)"; }
grep -E '^installed-window' "$work/autopkgtest.log"
grep -q '^installed-window *PASS' "$work/autopkgtest.log" || fail "autopkgtest ran no passing installed-window test"
DEBIAN_FRONTEND=noninteractive bash scripts/apt-get.sh purge -y varnelle >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge"; }
# Every file of the package, and its own documentation directory, must be gone.
left=$( (dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|'; echo /usr/share/doc/varnelle) |
  while read -r path; do [ ! -e "$path" ] || echo "$path"; done)
[ -z "$left" ] || fail "left behind after purge: $left"
echo "install, window, autopkgtest and purge took $(ms "$started") ms"
