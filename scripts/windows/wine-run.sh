#!/usr/bin/env bash
# Runs a Windows program under Wine, in the project's own Wine prefix (made at first use, without
# the Mono and Gecko prompts). CTest runs every Windows test program through it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine has a zlib1.dll of its own, which it would load instead of the one beside the program
# (Windows has none): native first, so the program's own is loaded, as on Windows.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;zlib1=n,b}"
# Wine keeps the Linux side's QT_ variables from Windows programs; WINEQT_X reaches them as QT_X.
while IFS='=' read -r name _; do
  [[ $name == QT_* ]] && export "WINE$name=${!name}"
done < <(env)
if [ ! -e "$WINEPREFIX/.made" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests run side by side: one of them makes the prefix, the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -e "$WINEPREFIX/.made" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    # Wine's own fonts (Tahoma, the dialogs' font) from Debian's fonts-wine, which this Wine does
    # not find by itself: a Windows system has them in its Fonts folder.
    ln -sf /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.made"
  fi
  exec 9>&-
fi
# QtTest on Windows sends its report to the debugger unless told to write a file: the report goes
# to a file, shown once the test has ended.
case "$(basename "$1")" in
  tst_*.exe)
    report="$(mktemp)"
    # When the report's first line came (QtTest's clock starts there) and when its last did: a
    # test that runs out of time says whether Wine spent it starting the program, in the tests,
    # or ending the program.
    ( while [ ! -s "$report" ]; do sleep 0.2; done; date +%s >"$report.first" ) &
    watcher=$!
    trap 'kill "$watcher" 2>/dev/null || true; rm -f "$report" "$report.first"' EXIT
    status=0
    started=$(date +%s)
    wine "$@" -o "Z:$report,txt" || status=$?
    ended=$(date +%s)
    cat "$report"
    first=$(cat "$report.first" 2>/dev/null || echo "$ended")
    times="wine-run: $(basename "$1") ended with $status after $((ended - started)) s:"
    times+=" $((first - started)) s to its report's first line, $((ended - $(stat -c %Y "$report"))) s after its last"
    echo "$times"
    # Also gathered for every test, failed or not, where WINE_RUN_TIMES names a file.
    [ -z "${WINE_RUN_TIMES:-}" ] || echo "$(date +%T) $times" >>"$WINE_RUN_TIMES"
    exit "$status"
    ;;
esac
exec wine "$@"
