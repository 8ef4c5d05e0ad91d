#!/usr/bin/env bash
# Runs checks again and again, to find the failures that come one run in many: each check N times,
# round after round, on the processors given (taskset), each run's output in a log of its own and
# a failed run's screenshots and program output kept beside it; then the counts, and the end of
# each failed run's log. Exit status 1 when any run failed.
#
# Usage: scripts/soak.sh [--times N] [--cores LIST] [--out DIR] CHECK...   (as root)
#   --times N     runs of each check (default 20)
#   --cores LIST  the processors, as taskset -c takes them (default 0,1: a CI machine's two)
#   --out DIR     the logs (default build-soak/)
#   CHECK         a step of the test command (suite, window, package, ..., scripts/steps.mk), or
#                 one job that drives a window:
#                   desktop:x11-1 desktop:x11-1.5 desktop:x11-2 desktop:atspi   (check-desktop.sh)
#                   windows:suite windows:style windows:mosaic windows:job windows:job-144
#                                                                      (check-windows.sh)
#                   installed-window   the installed package's window closed through the window
#                                      manager (check-installed-window.sh; install the package first)
#                   host-wine          varnelle-mosaic.exe under this machine's Wine (check-host-wine.sh)
# For example, every check that drives a window, 20 times on two processors:
#   scripts/soak.sh desktop:x11-1 desktop:x11-1.5 desktop:x11-2 desktop:atspi installed-window \
#     windows:job windows:job-144 windows:mosaic windows:style
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
times=20 cores=0,1 out=$PWD/build-soak
while [ $# -gt 0 ]; do
  case "$1" in
    --times) times=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { sed -n '7,21p' "$0" >&2; exit 2; }
steps=$(sed -n 's/^STEPS := //p' scripts/steps.mk)

command_of() {  # CHECK RUN_DIR: sets COMMAND, which runs CHECK once, and ARTIFACTS, what a failure keeps
  local check=$1 dir=$2
  ARTIFACTS=
  case "$check" in
    desktop:*) COMMAND="bash scripts/check-desktop.sh ${check#desktop:}" ARTIFACTS=build/desktop-tests ;;
    windows:*) COMMAND="bash scripts/check-windows.sh ${check#windows:}" ARTIFACTS=build-windows/desktop-tests ;;
    installed-window)
      [ -x /usr/bin/varnelle ] || fail "installed-window: the package is not installed (dpkg -i build/packages/varnelle_*.deb)"
      COMMAND="bash scripts/x11-session.sh bash scripts/check-installed-window.sh $dir/work" ;;
    host-wine) COMMAND="bash scripts/check-host-wine.sh" ARTIFACTS=build-windows/host-wine ;;
    *)
      [[ " $steps " == *" $check "* ]] || fail "no check '$check' (the steps: $steps)"
      COMMAND="make --no-print-directory -f scripts/steps.mk $check" ;;
  esac
}

rm -rf "$out" && mkdir -p "$out"
declare -A passed failed
for check in "$@"; do command_of "$check" "$out"; passed[$check]=0 failed[$check]=0; done
echo "soak: $* ($times runs each, on processors $cores); logs in $out"
for run in $(seq "$times"); do
  for check in "$@"; do
    dir=$out/${check//:/-}/$run
    mkdir -p "$dir/work"
    command_of "$check" "$dir"
    started=$SECONDS
    if taskset -c "$cores" bash -c "$COMMAND" >"$dir/log" 2>&1; then
      passed[$check]=$((passed[$check] + 1))
      echo "$check, run $run: passed ($(since "$started"))"
    else
      failed[$check]=$((failed[$check] + 1))
      echo "$check, run $run: FAILED ($(since "$started")): $dir/log"
      touch "$dir/failed"
      [ -z "$ARTIFACTS" ] || [ ! -d "$ARTIFACTS" ] || cp -r "$ARTIFACTS" "$dir/artifacts"
    fi
  done
done

status=0
echo "== soak: $times runs each on processors $cores"
for check in "$@"; do
  echo "$check: ${passed[$check]} passed, ${failed[$check]} failed"
  [ "${failed[$check]}" = 0 ] || status=1
done
for marker in "$out"/*/*/failed; do
  [ -e "$marker" ] || continue
  echo "== ${marker%/failed}: the end of its log"
  tail -n 20 "${marker%/failed}/log"
done
exit "$status"
