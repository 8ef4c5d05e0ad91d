#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the whole job through the real
# window under Xvfb (mouse and keyboard, then AT-SPI), the Debian package's checks (validators,
# lintian, a reproducible build that runs the suite, install, window, autopkgtest, purge), the same
# on the other supported Debian release in a clean root of it, the suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, the worker tests under ThreadSanitizer, each fuzzing harness for a
# minute (FUZZ_SECONDS), the Windows build's suite and the job through its window under Wine, the
# Windows zip's reproducibility and both Windows packages under Wine (unpacked, installed,
# uninstalled). Each step says how long it took; the background builds' logs are in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-release.sh
begun=$SECONDS
step() {  # NAME COMMAND...
  local name=$1 started=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - started)) s (test command: $((SECONDS - begun)) s)"
}

step "the tools" bash scripts/install-deps.sh clang libclang-rt-dev imagemagick fonts-urw-base35 groff-base python3

# The two longest preparations, the other release's root and the Windows dependencies with the
# Windows build's own Debian 13 root (20 minutes on two cores when they are not in the cache), are
# needed only by their own steps. They
# start now in the background, at the lowest priority: they take the processor time that the steps
# before theirs leave idle (downloads, installs, windows waiting for input) and yield it at once to
# the tests. Each holds its cache's lock, so that its step waits for it, then finds its work done
# (or, had it failed, does it again and says why).
rm -rf build-logs && mkdir -p build-logs
background=()
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
in_background() {  # LOG COMMAND...: in a session of its own, so that an early exit stops all of it
  local log=$1
  shift
  # A new session is a new scheduling group (autogroup), which would share the processors equally
  # with the tests whatever its processes' nice value: the group itself is made the lowest priority.
  nice -n 19 ionice -c 2 -n 7 setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec "$@"' \
    background "$@" >"build-logs/$log" 2>&1 &
  background+=($!)
}
in_background other-release-root.log bash -c 'source scripts/debian-release.sh && release_root "$(other_release)"'
in_background windows-deps.log bash scripts/windows/deps.sh
collect() {  # waits for the background work, which the next step would otherwise wait for unseen
  local pid
  for pid in "${background[@]}"; do wait "$pid" || echo "(a background build failed; its step does it again)"; done
  background=()
}

step "the build" bash scripts/build.sh
step "the suite" bash -c 'cd build && ctest --output-on-failure -j"$(nproc)"'
step "the window (check-desktop.sh)" bash scripts/check-desktop.sh
step "the package (check-package.sh)" bash scripts/check-package.sh build/packages
step "the other release (check-other-release.sh)" bash scripts/check-other-release.sh build/packages
# The sanitizers and fuzzing before the Windows checks: they do not need the Windows dependencies,
# which meanwhile go on building.
step "the sanitizers" bash scripts/sanitize.sh address thread
# The harnesses side by side: a minute each on the two cores of a CI machine.
step "fuzzing" env FUZZ_PARALLEL=1 bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
step "the Windows dependencies, in the background until now" collect
step "the Windows program (check-windows.sh)" bash scripts/check-windows.sh
step "the Windows packages (check-windows-package.sh)" bash scripts/check-windows-package.sh
