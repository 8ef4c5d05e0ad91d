#!/usr/bin/env bash
# Installs what is missing, builds, and starts Varnelle on the user's desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
# The platform's own texts are Japanese: without a CJK font they show as empty boxes.
bash scripts/install-deps.sh fonts-ipafont-gothic
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TXT'
Varnelle is a desktop program and needs a display, but none is set (DISPLAY and WAYLAND_DISPLAY
are empty). Run this command from a desktop session, or try it under a virtual X server:

  apt-get install -y xvfb && Xvfb :99 -screen 0 1280x1024x24 &
  DISPLAY=:99 bash scripts/run.sh
TXT
  exit 1
fi
exec build/src/app/varnelle
