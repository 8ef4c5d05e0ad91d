#!/usr/bin/env bash
# Lets this machine run the programs of other Debian architectures through qemu-user: mounts
# binfmt_misc if need be and registers Debian's qemu-user-static for each architecture named, with
# the F flag (the emulator is opened now, so that it works inside roots that do not hold it).
# Registrations are the kernel's, for the whole machine, until it restarts; one already there is
# kept. i386 is registered too: Debian registers none for it on amd64, whose kernels usually run
# 32-bit x86 programs themselves (this project's machines' kernels do not).
# Usage: scripts/qemu-user.sh ARCH...   (as root; Debian architecture names: arm64 armhf i386 ...)
set -euo pipefail
here=$(dirname "$0")
bash "$here/install-deps.sh" qemu-user-static >&2
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
# The same magic and mask qemu's own binfmt configuration gives 32-bit x86 (ELF class 32, 2's
# complement little-endian, an executable or shared object of machine 3, i386).
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
for arch in "$@"; do
  case "$arch" in
    amd64) continue ;;
    arm64) cpu=aarch64 ;;
    armhf | armel) cpu=arm ;;
    ppc64el) cpu=ppc64le ;;
    i386 | s390x | riscv64 | mips64el) cpu=$arch ;;
    *) echo "qemu-user.sh: no emulator known for $arch" >&2; exit 2 ;;
  esac
  [ ! -e "$binfmt/qemu-$cpu" ] || continue
  if [ "$cpu" = i386 ]; then
    line=":qemu-i386:M::$i386_magic:$i386_mask:/usr/bin/qemu-i386-static:F"
  else
    line=$(grep -v '^#' "/usr/lib/binfmt.d/qemu-$cpu.conf")
  fi
  echo "$line" >"$binfmt/register"
  echo "registered qemu-$cpu for $arch" >&2
done
