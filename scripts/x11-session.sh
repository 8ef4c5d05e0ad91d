#!/usr/bin/env bash
# Runs a command in a desktop session on the current X server (as xvfb-run gives): the openbox
# window manager first, ready before the command starts (a window mapped while it starts up may
# stay unmapped), then the command; the window manager ends with it.
# Usage: scripts/x11-session.sh COMMAND [ARGUMENT ...]
set -euo pipefail
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW && break
  sleep 0.05
done
xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW || { echo "x11-session: openbox did not start" >&2; exit 1; }
"$@"
