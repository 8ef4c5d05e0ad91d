#!/usr/bin/env bash
# Runs a command in a desktop session of its own: a virtual X server (Xvfb) on a display that the
# server chooses itself, the openbox window manager ready before the command starts (a window
# mapped while it starts up may stay unmapped), then the command. The window manager and the server
# end with the command, and are waited for.
#
# The server runs with -noreset: by default an X server resets itself when its last client leaves,
# and refuses connections while it does; a client that connected as the readiness check (xprop)
# left, openbox or a test program, could not open the display (about one session in ten started
# back to back, with xvfb-run alike). The server is the session's own, not xvfb-run's, so that it
# is waited for when the command ends, and the display is the one it found free (-displayfd).
# Usage: scripts/x11-session.sh [--screen WIDTHxHEIGHT] [--bare] COMMAND [ARGUMENT ...]
#   --screen  the screen's size (1280x1024 by default), at 24 bits
#   --bare    no window manager
set -euo pipefail
screen=1280x1024
window_manager=openbox
while [ $# -gt 0 ]; do
  case $1 in
    --screen) screen=$2; shift 2 ;;
    --bare) window_manager=; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--screen WIDTHxHEIGHT] [--bare] COMMAND [ARGUMENT ...]" >&2; exit 2; }

dir=$(mktemp -d)
server= wm=
end() {
  local pid
  for pid in $wm $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap end EXIT
source "$(dirname "$0")/lib.sh"
log=  # the log that a failure shows
on_failure() { [ -z "$log" ] || sed 's/^/  /' "$log" >&2; }

# The server accepts every cookie of its authority file, whatever display the entry names; the
# clients look for the display it chose, which is added once it is known.
export XAUTHORITY=$dir/Xauthority
touch "$XAUTHORITY"
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d " \\n")
xauth -q add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -noreset -screen 0 "${screen}x24" -nolisten tcp -auth "$XAUTHORITY" 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The server writes its display's number once it accepts clients; if it stops first, the pipe ends.
read -r number <"$dir/display" || true
[ -n "${number-}" ] || { log=$dir/server.log && fail "Xvfb did not start"; }
export DISPLAY=:$number
xauth -q add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

if [ -n "$window_manager" ]; then
  "$window_manager" >"$dir/wm.log" 2>&1 &
  wm=$!
  # Ready when it has announced what it supports on the root window; a failure ends the process,
  # a minute is far beyond the quarter of a second it takes.
  for _ in $(seq 1200); do
    ! xprop -root _NET_SUPPORTED 2>/dev/null | grep _NET_ACTIVE_WINDOW >/dev/null || break
    kill -0 "$wm" 2>/dev/null || { log=$dir/wm.log && fail "$window_manager stopped before it was ready"; }
    sleep 0.05
  done
  xprop -root _NET_SUPPORTED 2>/dev/null | grep _NET_ACTIVE_WINDOW >/dev/null ||
    { log=$dir/wm.log && fail "$window_manager was not ready after a minute"; }
fi
status=0
"$@" || status=$?
exit "$status"
