#!/usr/bin/env bash
# The Windows program, built here and run under Wine in a virtual X server (Xvfb):
#   0. the dependencies, by two runs of scripts/windows/deps.sh at once (one builds, one waits);
#   1. the test suite cross-built and run through CTest, each program under Wine;
#   2. the main window's style under Wine told to be Windows 10 (windowsvista), then Windows 11
#      (windows11), with a screenshot of each;
#   3. tests/desktop/wine_mosaic.py: varnelle-mosaic.exe's targets and mosaics, byte for byte the
#      Linux build's;
#   4. tests/desktop/wine_job.py: the whole job through the real Windows window, with the mouse and
#      keyboard (xdotool), every tile compared byte for byte with what the Linux build writes; then
#      again with the system set to 150 % (144 DPI, a Wine prefix of its own), each preview cell
#      read from a screenshot at the screen's pixels.
# A failure's screenshot and the program's output stay in build-windows/desktop-tests/.
# Everything runs in the Windows build's Debian 13 root (scripts/windows/root.sh), with its Wine 10.
# Usage: scripts/check-windows.sh [JOB...]   (as root; installs what it needs and builds the Windows
# dependencies when they are missing). The jobs, by default all of them in this order: deps (0),
# suite (1), style (2), mosaic (3), job and job-144 (4); the Windows program is built for each.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
# The tiles that the Windows program's must equal come from this machine's build (build/), made
# here before the root.
[ -e /etc/varnelle-windows-root ] || bash scripts/build.sh >/dev/null || fail "the build (scripts/build.sh)"
source scripts/windows/root.sh && in_windows_root "$0" "$@"
bash scripts/install-deps.sh wine wine64 fonts-wine xvfb xauth xdotool xclip x11-utils openbox imagemagick \
  fonts-ipafont-gothic fonts-dejavu-core python3 >&2
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(deps suite style mosaic job job-144)

deps_log=$(mktemp -d)
if [[ " ${jobs[*]} " == *" deps "* ]]; then
  # The dependencies, built by two runs of deps.sh started at once (on a new machine, the real
  # build): one builds while the other waits for it; both must end with the same, complete prefix.
  step "deps: the Windows dependencies, two runs of deps.sh at once"
  started=$SECONDS
  bash scripts/windows/deps.sh >"$deps_log/a.out" 2>"$deps_log/a.err" & first=$!
  bash scripts/windows/deps.sh >"$deps_log/b.out" 2>"$deps_log/b.err" & second=$!
  wait "$first" || { cat "$deps_log/a.err"; fail "deps.sh (first of two) failed"; }
  wait "$second" || { cat "$deps_log/b.err"; fail "deps.sh (second of two) failed"; }
  prefix=$(tail -n1 "$deps_log/a.out")
  if [ "$prefix" != "$(tail -n1 "$deps_log/b.out")" ] || [ ! -e "$prefix/.complete" ] || [ -e "$prefix.work" ]; then
    fail "two runs of deps.sh at once: $(tail -n1 "$deps_log/a.out") and $(tail -n1 "$deps_log/b.out")"
  fi
  echo "the Windows dependencies ($prefix): $(since "$started")"
fi
rm -rf "$deps_log"
# The build's own output goes to the log, and to the terminal where it fails: a pipe into tail
# would keep only its last line, and the compiler's errors with the rest.
build_log=$(mktemp)
started=$SECONDS
bash scripts/build-windows.sh >"$build_log" 2>&1 || { cat "$build_log" >&2; fail "the Windows build failed"; }
program=$(tail -n1 "$build_log")
rm -f "$build_log"
echo "the Windows build: $(since "$started")"

export WINEPREFIX="$PWD/build-windows/wine"
bare=(bash scripts/x11-session.sh --bare)  # an X server without a window manager
work=$PWD/build-windows/desktop-tests
rm -rf "$work"
mkdir -p "$work"

for job in "${jobs[@]}"; do
  case "$job" in
    deps) ;;
    suite)
      # Wine's own services (wineserver, explorer) start once, before the tests (two programs
      # starting them side by side can wait on each other for minutes), and stay up until the
      # suite has run.
      timed "suite: the suite under Wine" "${bare[@]}" bash -c 'scripts/windows/wine-run.sh cmd /c exit 2>/dev/null  # the prefix, at first use
        wineserver -w && wineserver -p && scripts/windows/wine-run.sh cmd /c exit 2>/dev/null
        cd build-windows && ctest --output-on-failure -j"$(nproc)"; status=$?
        wineserver -k || true; exit $status' ;;
    mosaic)
      timed "mosaic: varnelle-mosaic under Wine" "${bare[@]}" \
        bash -c 'python3 tests/desktop/wine_mosaic.py "$@"; status=$?; wineserver -k || true; exit $status' \
        wine_mosaic "$(dirname "$program")/varnelle-mosaic.exe" "$work/mosaic" ;;
    style)
      # The style Qt chooses: the style test again under Wine told to be Windows 10, then Windows
      # 11 (Wine's setting for that one program), each with a screenshot of the main window.
      timed "style: as Windows 10 and 11" "${bare[@]}" bash -c 'work=$1; status=0
        for version in 10 11; do
          scripts/windows/wine-run.sh reg add "HKCU\\Software\\Wine\\AppDefaults\\tst_windows_style.exe" \
            /v Version /d "win$version" /f >/dev/null 2>&1
          (cd build-windows && VARNELLE_WINDOWS_VERSION=$version VARNELLE_STYLE_SCREENSHOT="Z:$work/style-windows-$version.png" \
            ctest --output-on-failure -R "^tst_windows_style\$") || status=1
        done
        scripts/windows/wine-run.sh reg delete "HKCU\\Software\\Wine\\AppDefaults\\tst_windows_style.exe" /f >/dev/null 2>&1
        wineserver -k || true; exit $status' style "$work" ;;
    job)
      timed "job: wine_job" bash scripts/x11-session.sh \
        bash -c 'python3 tests/desktop/wine_job.py "$@"; status=$?; wineserver -k || true; exit $status' \
        wine_job "$program" "$work" ;;
    job-144)
      mkdir -p "$work/144-dpi"
      WINEPREFIX="$PWD/build-windows/wine-144" timed "job-144: wine_job at 144 DPI" \
        bash scripts/x11-session.sh --screen 2048x1536 bash -c '
        scripts/windows/wine-run.sh cmd /c exit 2>/dev/null && wineserver -w  # the prefix, at first use
        python3 tests/desktop/wine_job.py "$@"; status=$?; wineserver -k || true; exit $status' \
        wine_job "$program" "$work/144-dpi" 144 ;;
    *) fail "no job '$job': deps suite mosaic style job job-144" ;;
  esac
done
