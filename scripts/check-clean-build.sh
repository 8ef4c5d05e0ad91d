#!/usr/bin/env bash
# Proves that the source package's Build-Depends are exact, on either supported Debian release:
# builds the source package in a minimal root of RELEASE made with debootstrap (the buildd variant:
# the essential packages, build-essential and apt), into which `apt-get build-dep` on the .dsc
# installs only what Build-Depends names and what that needs, and runs its tests there
# (dh_auto_test, as an unprivileged user); then compares the .deb made there, byte for byte, with a
# reference built with the same release's current packages: this machine's own when it runs
# RELEASE (after bringing its build dependencies to the archive's current versions, as the minimal
# root has them), else the one built in the cached root of RELEASE (scripts/debian-release.sh).
# Usage: scripts/check-clean-build.sh [RELEASE] [WORK_DIR]   (as root on Debian 12 or 13, with
# Debian's archive reachable; RELEASE: bookworm or trixie, default this machine's; default
# WORK_DIR: build-clean-RELEASE/ in the project, which the next run replaces)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/debian-release.sh
release=${1:-$(machine_release)}
case " ${SUPPORTED_RELEASES[*]} " in *" $release "*) ;; *) echo "not a supported release: $release" >&2; exit 2 ;; esac
bash scripts/install-deps.sh debootstrap >&2
work=$(realpath -m "${2:-$root/build-clean-$release}")
chroot=$work/chroot
fail() { echo "check-clean-build ($release): $*" >&2; exit 1; }
step() { echo "== $*"; }
rm -rf "$work"
mkdir -p "$work"
started=$SECONDS
version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg --print-architecture)
name=varnelle_${version}_$arch.deb

# The reference builds skip the tests (nocheck gives the same bytes); the minimal root runs them.
build_here() {
  rm -rf "$work/here"
  DEB_BUILD_OPTIONS=nocheck bash scripts/package.sh "$work/here" >"$work/here.out" 2>"$work/here.log" ||
    { cat "$work/here.log"; fail "package.sh"; }
}
step "the source package, and the reference .deb"
build_here
dsc=$(grep '\.dsc$' "$work/here.out")
if [ "$release" = "$(machine_release)" ]; then
  reference=$work/here/$name
  # This machine's build dependencies (all that the build installed, as .buildinfo lists them)
  # are brought to the archive's current versions first, as the minimal root has them, or the two
  # builds would differ by what changed between them (libc6-dev's start files, for one).
  mapfile -t build_packages < <(sed -n '/^Installed-Build-Depends:/,/^[A-Z]/s/^ \([^ ]*\) (= .*/\1/p' \
    "${reference%.deb}.buildinfo")
  before=$(dpkg-query -W "${build_packages[@]}")
  bash scripts/apt-get.sh update >&2
  DEBIAN_FRONTEND=noninteractive bash scripts/apt-get.sh install -y --only-upgrade "${build_packages[@]}" \
    >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "upgrading this machine's build dependencies"; }
  if [ "$(dpkg-query -W "${build_packages[@]}")" != "$before" ]; then
    echo "this machine's build dependencies were upgraded; built again"
    build_here
  fi
else
  release_root "$release"
  rm -rf "$ROOT/build" && mkdir -p "$ROOT/build"
  cp "$dsc" "${dsc%.dsc}.tar.xz" "$ROOT/build/"
  in_root sh -c 'id builder >/dev/null 2>&1 || useradd --create-home builder'
  { in_root apt-get build-dep -y --no-install-recommends "/build/$(basename "$dsc")" && in_root chown -R builder /build &&
    in_root runuser -u builder -- sh -c 'cd /build && dpkg-source -x "$1" source && cd source &&
      DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign -b -jauto' build "$(basename "$dsc")"; } \
    >"$work/reference.log" 2>&1 || { tail -n 40 "$work/reference.log"; fail "the reference build in $ROOT"; }
  reference=$work/reference/$name
  mkdir -p "$work/reference"
  cp "$ROOT/build/$name" "$ROOT/build/${name%.deb}.buildinfo" "$work/reference/"
fi

step "a minimal Debian $release"
debootstrap --variant=buildd "$release" "$chroot" "$(release_mirror)" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
rm -f "$chroot/etc/apt/sources.list"
release_sources "$release" >"$chroot/etc/apt/sources.list.d/debian.sources"
cp /etc/resolv.conf "$chroot/etc/resolv.conf" 2>/dev/null || true
ROOT=$chroot
{ in_root apt-get update && in_root apt-get -y upgrade; } >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get upgrade"; }
echo "debootstrap and upgrade: $((SECONDS - started)) s so far"

step "build-dep, build and test in it"
mkdir -p "$chroot/build"
cp "$dsc" "${dsc%.dsc}.tar.xz" "$chroot/build/"
in_root apt-get build-dep -y --no-install-recommends "/build/$(basename "$dsc")" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; fail "apt-get build-dep"; }
in_root useradd --create-home builder
in_root chown -R builder /build
in_root runuser -u builder -- sh -c 'cd /build && dpkg-source -x "$1" source && cd source &&
  dpkg-buildpackage --no-sign -b -jauto' build "$(basename "$dsc")" >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage in the minimal root"; }
grep -E 'tests passed' "$work/build.log" || fail "the build in the minimal root ran no tests"
there=$chroot/build/$name
sha256sum "$reference" "$there"
if ! cmp -s "$reference" "$there"; then
  for d in "$reference" "$there"; do mkdir -p "$d.x" && dpkg-deb -R "$d" "$d.x"; done
  diff -r "$reference.x" "$there.x" || true
  diff <(grep -A999 '^Installed-Build-Depends' "${reference%.deb}.buildinfo") \
    <(grep -A999 '^Installed-Build-Depends' "${there%.deb}.buildinfo") || true
  fail "the minimal root's .deb differs from the reference"
fi
echo "the same .deb, built with only the Build-Depends; $((SECONDS - started)) s in all"
