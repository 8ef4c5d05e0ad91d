#!/usr/bin/env bash
# The window as people meet it, on a real X server (Xvfb) with a window manager (openbox), the
# program from build/ (built first, scripts/build.sh) on Qt's xcb platform, one job after another:
#   x11-1, x11-1.5, x11-2  tests/desktop/x11_job.py: the whole job with mouse and keyboard through
#                          xdotool, on a screen scaled 100 %, 150 % or 200 % (QT_SCALE_FACTOR): the
#                          preview's cells read from a screenshot at the screen's pixels;
#   atspi                  tests/desktop/atspi_job.py: the accessibility tree and the whole job
#                          through AT-SPI alone, with a session bus and an accessibility bus of its
#                          own.
# A failure's screenshot and the program's output stay in build/desktop-tests/JOB/.
# Usage: scripts/check-desktop.sh [JOB...]   (as root; default: every job; installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(x11-1 x11-1.5 x11-2 atspi)
bash scripts/install-deps.sh xvfb xauth xdotool x11-utils x11-xserver-utils openbox imagemagick dbus at-spi2-core \
  python3-pyatspi fonts-ipafont-gothic >&2
work=$PWD/build/desktop-tests
rm -rf "$work" && mkdir -p "$work"
bash scripts/build.sh >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build"; }
program=$PWD/build/src/app/varnelle
# Room for the window at 200 %.
session=(bash scripts/x11-session.sh --screen 2048x1536)
# Debian's python3 has the AT-SPI bindings; another python3 first on PATH may not.
python=/usr/bin/python3

for job in "${jobs[@]}"; do
  mkdir -p "$work/$job"
  case "$job" in
    x11-*)
      QT_SCALE_FACTOR=${job#x11-} timed "$job: x11_job at scale ${job#x11-}" "${session[@]}" "$python" tests/desktop/x11_job.py \
        --mosaic "$PWD/build/src/mosaic/varnelle-mosaic" "$program" "$work/$job" ;;
    atspi)
      timed "atspi: atspi_job" "${session[@]}" dbus-run-session -- bash -c '
        /usr/libexec/at-spi-bus-launcher --launch-immediately &
        bus=$!
        trap "kill $bus 2>/dev/null || true" EXIT
        "$@"' atspi "$python" tests/desktop/atspi_job.py "$program" "$work/atspi" 2>&1 |
        grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon' ;;
    *) fail "no job '$job': x11-1 x11-1.5 x11-2 atspi" ;;
  esac
done
