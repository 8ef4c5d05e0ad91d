#!/usr/bin/env bash
# varnelle-mosaic.exe under this machine's own Wine where the machine is Debian 12: Wine 8 refuses
# to take back the mark that deletes an unfinished file, as a FAT-formatted stick and some network
# shares do on Windows. There it must give the Linux build's target and mosaic bytes all the same
# (tests/desktop/wine_mosaic.py), and show its messages in a console as a user reads them: through
# a pseudo-terminal (script), which Wine makes the program's console, Japanese text as itself, not
# its UTF-8 bytes read in a code page.
# Usage: scripts/check-host-wine.sh   (as root, after scripts/build.sh and scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
if [ "$(machine_release)" != bookworm ]; then
  echo "check-host-wine: this machine is not Debian 12: its Wine takes the mark back (the Windows check covers it)"
  exit 0
fi
bash scripts/install-deps.sh wine wine64 fonts-wine xvfb xauth x11-utils imagemagick python3 bsdutils >&2
program=$PWD/build-windows/bin/varnelle-mosaic.exe
[ -e "$program" ] || fail "no $program: run scripts/build-windows.sh first"
export WINEPREFIX=$PWD/build-windows/wine-host
work=$PWD/build-windows/host-wine
rm -rf "$work" && mkdir -p "$work"
echo "$(wine --version)"
bash scripts/x11-session.sh --bare bash -c 'python3 tests/desktop/wine_mosaic.py "$@"; status=$?; wineserver -k || true; exit $status' \
  wine_mosaic "$program" "$work/mosaic"

# A message of the program's in a console: the photo named does not exist.
said=$(script -qec "scripts/windows/wine-run.sh '$program' target 'Z:\\no-such-photo.jpg' 'C:\\t.bmp'" /dev/null || true)
wineserver -k 2>/dev/null || true
grep -q 'ファイル .*no-such-photo.jpg は開けません。' <<<"$said" || fail "the console showed: $said"
echo "varnelle-mosaic.exe under $(wine --version): the Linux build's bytes; its console message reads as written"
