#!/usr/bin/env bash
# Run in a desktop session (scripts/x11-session.sh): starts the installed /usr/bin/varnelle
# on Qt's xcb platform, checks that its window "Varnelle" appears with the program's icon, closes
# it through the window manager (as its close box does) and checks that the program ends by itself.
# Usage: scripts/check-installed-window.sh WORK_DIR   (screenshots of a failure go there)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work=$1
QT_QPA_PLATFORM=xcb /usr/bin/varnelle >"$work/varnelle.log" 2>&1 &
app=$!
cleanup() { kill "$app" 2>/dev/null || true; }
trap cleanup EXIT
on_failure() {
  import -window root "$work/window-failure.png" 2>/dev/null || true
  kill -0 "$app" 2>/dev/null && echo "the program is running" >&2 || echo "the program has ended" >&2
  for w in $(xdotool search --name . 2>/dev/null); do echo "window $w: $(xdotool getwindowname "$w")" >&2; done
  cat "$work/varnelle.log" >&2
}

# A plain poll: xdotool's own --sync can miss a window that appears while it walks the tree.
wid=
for _ in $(seq 300); do
  wid=$(xdotool search --onlyvisible --name '^Varnelle$' 2>/dev/null | head -n 1) || true
  [ -z "$wid" ] || break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled Varnelle after 30 s"
echo "window $wid: $(xprop -id "$wid" WM_NAME WM_CLASS | tr '\n' ' ')"
icons=$(xprop -len 4000000 -id "$wid" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
echo "icons: $icons"
for size in 16 32 48 64 128 256; do
  grep -q "Icon ($size x $size)" <<<"$icons" || fail "the window's icon has no $size x $size picture"
done

# Closed as a click on its close box closes it: the window manager is asked (_NET_CLOSE_WINDOW)
# and sends the program its close request (WM_DELETE_WINDOW), once it manages the window (WM_STATE)
# and has given it the focus (_NET_ACTIVE_WINDOW), as a person sees it. (An Alt+F4 typed as soon
# as the window had the focus reached the program itself one run in twenty on two cores, as two
# plain key presses: openbox's grab of the key was not yet in place, and nothing asked the program
# to close.)
xdotool windowactivate "$wid"
managed=
for _ in $(seq 300); do
  if xprop -id "$wid" WM_STATE 2>/dev/null | grep -q 'window state: Normal' &&
     [ "$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -o '0x[0-9a-f]*')" = "$(printf '0x%x' "$wid")" ]; then
    managed=1
    break
  fi
  sleep 0.1
done
[ -n "$managed" ] || fail "the window manager neither manages the window nor gives it the focus after 30 s"
wmctrl -i -c "$wid"
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "still running 10 s after the window manager was asked to close it"
wait "$app" || fail "ended with status $?"
echo "closed by the window manager"
