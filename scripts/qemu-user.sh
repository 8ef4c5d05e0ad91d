#!/usr/bin/env bash
# Lets this machine run the programs of other Debian architectures through qemu-user: mounts
# binfmt_misc if need be and registers qemu-user for each architecture named, with the F flag (the
# emulator is opened now, so that it works inside roots that do not hold it). Registrations are
# the kernel's, for the whole machine, until it restarts.
# The emulator is Debian 13's (qemu 10), from a root of its own in the cache, whatever the machine
# runs: Debian 12's qemu 7.2 refuses the clone() with CLONE_VM, CLONE_VFORK and CLONE_PIDFD by
# which Qt 6.8 starts a process (EINVAL, "fork failure"), so no test could start djpeg or
# varnelle-bench. A registration of another emulator is replaced. i386 is registered too: an
# amd64 kernel usually runs 32-bit x86 programs itself, this project's machines' kernels do not.
# Usage: scripts/qemu-user.sh ARCH...   (as root; Debian architecture names: arm64 armhf i386 ...)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
emulators=$RELEASE_CACHE/tools-trixie/root

cpus=()
for arch in "$@"; do
  case "$arch" in
    amd64) ;;
    arm64) cpus+=(aarch64) ;;
    armhf | armel) cpus+=(arm) ;;
    ppc64el) cpus+=(ppc64le) ;;
    i386 | s390x | riscv64 | mips64el) cpus+=("$arch") ;;
    *) echo "qemu-user.sh: no emulator known for $arch" >&2; exit 2 ;;
  esac
done
registered() { grep -qs "^interpreter $emulators/" "$binfmt/qemu-$1"; }
missing=()
for cpu in ${cpus[@]+"${cpus[@]}"}; do registered "$cpu" || missing+=("$cpu"); done
[ ${#missing[@]} -gt 0 ] || exit 0

release_root trixie tools-trixie
{ in_root dpkg-query -W qemu-user >/dev/null 2>&1 || in_root apt-get install -y --no-install-recommends qemu-user; } \
  >"$RELEASE_CACHE/tools-trixie/qemu.log" 2>&1 || { tail -n 20 "$RELEASE_CACHE/tools-trixie/qemu.log" >&2; exit 1; }
for cpu in "${missing[@]}"; do
  [ ! -e "$binfmt/qemu-$cpu" ] || echo -1 >"$binfmt/qemu-$cpu"
  # Debian's own registration of the emulator, its interpreter taken from the root.
  grep -hv '^#' "$emulators/usr/share/qemu/binfmt.d/qemu-$cpu.conf" | sed "s|:/usr/|:$emulators/usr/|" >"$binfmt/register"
  echo "registered $(sed -n 's/^interpreter //p' "$binfmt/qemu-$cpu") for $cpu" >&2
done
