#!/usr/bin/env bash
# Proves that the source package's Build-Depends are exact: builds the source package in a minimal
# Debian 12 made with debootstrap (the buildd variant: the essential packages, build-essential and
# apt), into which `apt-get build-dep` on the .dsc installs only what Build-Depends names and what
# that needs; then compares the .deb made there, byte for byte, with the one made here (after
# bringing this machine's build dependencies to the archive's current versions, as the minimal
# system has them).
# Usage: scripts/check-clean-build.sh [WORK_DIR]   (as root on Debian 12, with Debian's archive
# reachable; default WORK_DIR: build-clean/ in the project, which the next run replaces)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh debootstrap >&2
work=$(realpath -m "${1:-$root/build-clean}")
chroot=$work/chroot
fail() { echo "check-clean-build: $*" >&2; exit 1; }
step() { echo "== $*"; }

cleanup() { umount "$chroot/proc" 2>/dev/null || true; }
trap cleanup EXIT
cleanup
rm -rf "$work"
mkdir -p "$work/here"
started=$SECONDS

build_here() {
  rm -rf "$work/here"
  bash scripts/package.sh "$work/here" >"$work/here.out" 2>"$work/here.log" || { cat "$work/here.log"; fail "package.sh"; }
}
step "the packages, built here"
build_here
deb=$(tail -n 1 "$work/here.out")
dsc=$(grep '\.dsc$' "$work/here.out")
# The minimal system gets the archive's current packages: this machine's build dependencies (all
# that the build installed, as .buildinfo lists them) are brought to the same versions first, or
# the two builds would differ by what changed between them (libc6-dev's start files, for one).
installed() { sed -n '/^Installed-Build-Depends:/,/^[A-Z]/s/^ \([^ ]*\) (= .*/\1/p' "${deb%.deb}.buildinfo"; }
mapfile -t build_packages < <(installed)
before=$(dpkg-query -W "${build_packages[@]}")
apt-get update >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y --only-upgrade "${build_packages[@]}" >"$work/upgrade.log" 2>&1 ||
  { cat "$work/upgrade.log"; fail "upgrading this machine's build dependencies"; }
if [ "$(dpkg-query -W "${build_packages[@]}")" != "$before" ]; then
  echo "this machine's build dependencies were upgraded; built again"
  build_here
fi

step "a minimal Debian 12"
# The same archive and suites as this machine's apt, so that both builds use the same versions.
mirror=http://deb.debian.org/debian
debootstrap --variant=buildd bookworm "$chroot" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$chroot/etc/apt/sources.list.d/"
  rm -f "$chroot/etc/apt/sources.list"
fi
mount -t proc proc "$chroot/proc"
in_chroot() { chroot "$chroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
in_chroot apt-get update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
in_chroot apt-get -y upgrade >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get upgrade"; }
echo "debootstrap and upgrade: $((SECONDS - started)) s so far"

step "build-dep and build in it"
mkdir -p "$chroot/build"
cp "$dsc" "${dsc%.dsc}.tar.xz" "$chroot/build/"
in_chroot apt-get build-dep -y --no-install-recommends "/build/$(basename "$dsc")" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; fail "apt-get build-dep"; }
in_chroot sh -c 'cd /build && dpkg-source -x *.dsc source && cd source && dpkg-buildpackage --no-sign -b -jauto' \
  >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage in the minimal system"; }
there=$chroot/build/$(basename "$deb")
sha256sum "$deb" "$there"
if ! cmp -s "$deb" "$there"; then
  for d in "$deb" "$there"; do mkdir -p "$d.x" && dpkg-deb -R "$d" "$d.x"; done
  diff -r "$deb.x" "$there.x" || true
  diff <(grep -A999 '^Installed-Build-Depends' "${deb%.deb}.buildinfo") \
    <(grep -A999 '^Installed-Build-Depends' "$chroot/build/$(basename "${deb%.deb}").buildinfo") || true
  fail "the minimal system's .deb differs from this machine's"
fi
echo "the same .deb, built with only the Build-Depends; $((SECONDS - started)) s in all"
