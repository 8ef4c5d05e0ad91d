#!/usr/bin/env bash
# Checks Varnelle as a desktop package, with Debian's own tools where one does the job
# (scripts/debian-tools.sh): the desktop entry and the AppStream metadata pass their validators,
# the committed icons are what the drawing gives; the package built by sbuild in a clean root, with
# no lintian error or warning and no compile or link line that blhc finds without the hardening
# flags; the debug-symbols package holds the program's symbols; reprotest builds it twice, varying
# everything it can, and gets the same bytes; piuparts installs, removes and purges it without a
# trace; autopkgtest, in a clean root through its own virtualisation server, runs debian/tests: the
# installed program's window under a real X server and window manager, and the whole job through it.
# Usage: scripts/check-package.sh [PACKAGE_DIR]   (as root on Debian 12 or 13; installs what it
# needs; the packages built are kept in PACKAGE_DIR when given, for scripts/check-other-release.sh;
# the autopkgtest's artifacts and reprotest's report stay in build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/debian-tools.sh
bash scripts/install-deps.sh dpkg-dev gdb desktop-file-utils appstream librsvg2-bin icoutils imagemagick >&2
debian_tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
packages=$work/packages
if [ -n "${1:-}" ]; then
  rm -rf "$1" && mkdir -p "$1" && packages=$(realpath "$1")
fi
mkdir -p build-package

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

step "package (sbuild, lintian, blhc)"
# Without the tests (nocheck gives the same bytes): the test command has just run the suite of this
# commit in build/, and the package's build runs it in dh_auto_test on the other release and for
# arm64 (scripts/check-other-release.sh, scripts/check-arm64.sh).
DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh "$packages" >"$work/package.out" 2>"$work/package.log" ||
  { cat "$work/package.log"; fail "package.sh"; }
grep -E '^(Lintian|blhc):' "$work/package.log"
deb=$(tail -n 1 "$work/package.out")
dbgsym=$(grep -- '-dbgsym_.*\.deb$' "$work/package.out")
while read -r f; do echo "$(basename "$f"): $(stat -c %s "$f") bytes"; done <"$work/package.out"
dpkg-deb --field "$deb" Depends
grep '^Build-Depends' "$(grep '\.dsc$' "$work/package.out")"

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

timed "reproducible (reprotest)" \
  reprotest_package "$(grep '\.dsc$' "$work/package.out")" "$(dirname "$deb")" "$root/build-package/reprotest" || fail "reprotest"
timed "install, remove, purge (piuparts)" piuparts_package "$(machine_release)" "$deb" || fail "piuparts"
timed "installed: its window, and the whole job through it (autopkgtest)" \
  autopkgtest_package "$(machine_release)" "$(grep '\.dsc$' "$work/package.out")" "$deb" "$root/build-package/autopkgtest" ||
  fail "autopkgtest (artifacts in build-package/autopkgtest)"
for test in window-manager installed-window; do
  grep -q "^$test *PASS" build-package/autopkgtest/autopkgtest.log || fail "autopkgtest: $test did not pass"
done
