#!/usr/bin/env bash
# The window as people meet it, on a real X server (Xvfb) with a window manager (openbox), the
# program from build/ on Qt's xcb platform:
#   tests/desktop/x11_job.py    the whole job with mouse and keyboard through xdotool, on screens
#                               scaled 100 %, 150 % and 200 % (QT_SCALE_FACTOR): the preview's
#                               cells read from a screenshot at the screen's pixels;
#   tests/desktop/atspi_job.py  the accessibility tree and the whole job through AT-SPI alone, with
#                               a session bus and the accessibility bus of its own.
# A failure's screenshot and the program's output stay in build/desktop-tests/.
# Usage: scripts/check-desktop.sh   (as root, after scripts/build.sh; installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh xvfb xauth xdotool x11-utils x11-xserver-utils openbox imagemagick dbus at-spi2-core \
  python3-pyatspi fonts-ipafont-gothic >&2
work=$PWD/build/desktop-tests
rm -rf "$work"
mkdir -p "$work/atspi"
program=$PWD/build/src/app/varnelle
# Room for the window at 200 %.
session=(bash scripts/x11-session.sh --screen 2048x1536)

# Debian's python3 has the AT-SPI bindings; another python3 first on PATH may not.
python=/usr/bin/python3

for scale in 1 1.5 2; do
  started=$SECONDS
  mkdir -p "$work/x11-$scale"
  QT_SCALE_FACTOR=$scale "${session[@]}" "$python" tests/desktop/x11_job.py --mosaic "$PWD/build/src/mosaic/varnelle-mosaic" \
    "$program" "$work/x11-$scale"
  echo "x11_job at scale $scale took $((SECONDS - started)) s"
done

started=$SECONDS
"${session[@]}" dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  bus=$!
  trap "kill $bus 2>/dev/null || true" EXIT
  "$@"' atspi "$python" tests/desktop/atspi_job.py "$program" "$work/atspi" 2>&1 |
  grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon'
echo "atspi_job took $((SECONDS - started)) s"
