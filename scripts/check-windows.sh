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
# Usage: scripts/check-windows.sh   (as root, after scripts/build.sh; installs what it needs and
# builds the Windows dependencies when they are missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/root.sh && in_windows_root "$0" "$@"
bash scripts/install-deps.sh wine wine64 fonts-wine xvfb xauth xdotool xclip x11-utils openbox imagemagick \
  fonts-ipafont-gothic fonts-dejavu-core python3 >&2
# The dependencies, built by two runs of deps.sh started at once (on a new machine, the real build):
# one builds while the other waits for it; both must end with the same, complete prefix.
started=$SECONDS
deps_log=$(mktemp -d)
bash scripts/windows/deps.sh >"$deps_log/a.out" 2>"$deps_log/a.err" & first=$!
bash scripts/windows/deps.sh >"$deps_log/b.out" 2>"$deps_log/b.err" & second=$!
wait "$first" || { cat "$deps_log/a.err"; echo "deps.sh (first of two) failed" >&2; exit 1; }
wait "$second" || { cat "$deps_log/b.err"; echo "deps.sh (second of two) failed" >&2; exit 1; }
prefix=$(tail -n1 "$deps_log/a.out")
if [ "$prefix" != "$(tail -n1 "$deps_log/b.out")" ] || [ ! -e "$prefix/.complete" ] || [ -e "$prefix.work" ]; then
  echo "two runs of deps.sh at once: $(tail -n1 "$deps_log/a.out") and $(tail -n1 "$deps_log/b.out")" >&2
  exit 1
fi
rm -rf "$deps_log"
echo "the Windows dependencies ($prefix): $((SECONDS - started)) s, two runs at once"
started=$SECONDS
# The build's own output goes to the log, and to the terminal where it fails: a pipe into tail
# would keep only its last line, and the compiler's errors with the rest.
build_log=$(mktemp)
bash scripts/build-windows.sh >"$build_log" 2>&1 || { cat "$build_log" >&2; echo "the Windows build failed" >&2; exit 1; }
program="$(tail -n1 "$build_log")"
rm -f "$build_log"
echo "the Windows build took $((SECONDS - started)) s"

export WINEPREFIX="$PWD/build-windows/wine"
bare=(bash scripts/x11-session.sh --bare)  # an X server without a window manager

started=$SECONDS
# Wine's own services (wineserver, explorer) start once, before the tests (two programs starting
# them side by side can wait on each other for minutes), and stay up until the suite has run.
"${bare[@]}" bash -c 'scripts/windows/wine-run.sh cmd /c exit 2>/dev/null  # the prefix, at first use
  wineserver -w && wineserver -p && scripts/windows/wine-run.sh cmd /c exit 2>/dev/null
  cd build-windows && ctest --output-on-failure -j"$(nproc)"; status=$?
  wineserver -k || true; exit $status'
echo "the suite under Wine took $((SECONDS - started)) s"

work=$PWD/build-windows/desktop-tests
rm -rf "$work"
mkdir -p "$work"

started=$SECONDS
"${bare[@]}" bash -c 'python3 tests/desktop/wine_mosaic.py "$@"; status=$?; wineserver -k || true; exit $status' \
  wine_mosaic "$(dirname "$program")/varnelle-mosaic.exe" "$work/mosaic"
echo "varnelle-mosaic under Wine took $((SECONDS - started)) s"

# The style Qt chooses: the style test again under Wine told to be Windows 10, then Windows 11
# (Wine's setting for that one program), each with a screenshot of the main window.
started=$SECONDS
"${bare[@]}" bash -c 'work=$1; status=0
  for version in 10 11; do
    scripts/windows/wine-run.sh reg add "HKCU\\Software\\Wine\\AppDefaults\\tst_windows_style.exe" \
      /v Version /d "win$version" /f >/dev/null 2>&1
    (cd build-windows && VARNELLE_WINDOWS_VERSION=$version VARNELLE_STYLE_SCREENSHOT="Z:$work/style-windows-$version.png" \
      ctest --output-on-failure -R "^tst_windows_style\$") || status=1
  done
  scripts/windows/wine-run.sh reg delete "HKCU\\Software\\Wine\\AppDefaults\\tst_windows_style.exe" /f >/dev/null 2>&1
  wineserver -k || true; exit $status' style "$work"
echo "the style as Windows 10 and 11 took $((SECONDS - started)) s"
started=$SECONDS
bash scripts/x11-session.sh bash -c 'python3 tests/desktop/wine_job.py "$@"; status=$?; wineserver -k || true; exit $status' \
  wine_job "$program" "$work"
echo "wine_job took $((SECONDS - started)) s"

started=$SECONDS
mkdir -p "$work/144-dpi"
WINEPREFIX="$PWD/build-windows/wine-144" bash scripts/x11-session.sh --screen 2048x1536 bash -c '
  scripts/windows/wine-run.sh cmd /c exit 2>/dev/null && wineserver -w  # the prefix, at first use
  python3 tests/desktop/wine_job.py "$@"; status=$?; wineserver -k || true; exit $status' \
  wine_job "$program" "$work/144-dpi" 144
echo "wine_job at 144 DPI took $((SECONDS - started)) s"
