#!/usr/bin/env bash
# Installs what is missing, builds the program alone (no tests, no benchmark, no compiler cache),
# and starts Varnelle on the user's desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
# The platform's own texts are Japanese: without a CJK font they show as empty boxes.
bash scripts/install-deps.sh fonts-ipafont-gothic
# The test command's build/ shares this folder: switching its tests off here recompiles nothing.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVARNELLE_BENCH=OFF >/dev/null
cmake --build build --target varnelle -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TXT'
Varnelle is a desktop program and needs a display, but none is set (DISPLAY and WAYLAND_DISPLAY
are empty). Run this command from a desktop session, or try it under a virtual X server with a
window manager (which gives the windows their title bars and close boxes):

  apt-get install -y xvfb openbox imagemagick
  Xvfb :99 -screen 0 1280x1024x24 & sleep 1
  DISPLAY=:99 openbox & sleep 1
  DISPLAY=:99 bash scripts/run.sh &
  DISPLAY=:99 import -window root screenshot.png     # what the screen shows
TXT
  exit 1
fi
exec build/src/app/varnelle
