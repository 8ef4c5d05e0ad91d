#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, or only the steps named:
#   suite            the build (warnings are errors) and its test suite
#   window           the whole job through the real window under Xvfb (mouse and keyboard, AT-SPI)
#   package          the Debian package through Debian's tools: validators, sbuild, lintian, blhc,
#                    debug symbols, reprotest, piuparts, autopkgtest (its window, the whole job)
#   other-release    the same on the other supported Debian release, the suite run by its build
#   arm64            the Debian package for arm64: cross-built by sbuild, its suite under
#                    qemu-user, lintian, blhc, and its autopkgtest with the program under
#                    qemu-user, tiles compared
#   architectures    the core's tests built for a 32-bit (i386) and a big-endian (s390x) processor,
#                    run under qemu-user, their results compared with this machine's
#   sanitizers       the suite under AddressSanitizer and UndefinedBehaviorSanitizer, the worker
#                    tests under ThreadSanitizer
#   fuzzing          each fuzzing harness for a minute (FUZZ_SECONDS)
#   windows          the Windows build's suite and the job through its window under Wine, and
#                    varnelle-mosaic.exe under this machine's own Wine where that is Debian 12's
#   windows-package  the Windows zip's reproducibility and both Windows packages under Wine
# Usage: scripts/test.sh [STEP...]   (as root; no step: all of them, in this order). Each step says
# how long it took; the background builds' logs are in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-release.sh
steps=(suite window package other-release arm64 architectures sanitizers fuzzing windows windows-package)
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${steps[@]}")
for name in "${chosen[@]}"; do
  [[ " ${steps[*]} " == *" $name "* ]] || { echo "test.sh: no step '$name'; the steps: ${steps[*]}" >&2; exit 2; }
done
wants() {  # STEP...: whether any of them was chosen
  local name
  for name in "$@"; do [[ " ${chosen[*]} " != *" $name "* ]] || return 0; done
  return 1
}
begun=$SECONDS
step() {  # NAME COMMAND...: its status, also where the caller tests it (errexit is off there)
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "== $name: $((SECONDS - started)) s (test command: $((SECONDS - begun)) s)"
  return "$status"
}

step "the tools" bash scripts/install-deps.sh clang libclang-rt-dev imagemagick fonts-urw-base35 groff-base python3

# The longest preparations, the clean roots of both releases for Debian's tools, the roots that
# cross-build for other processors and the Windows dependencies with the Windows build's own Debian 13 root (20 minutes
# on two cores when they are not in the cache), are needed only by their own steps. They start now
# in the background, at the lowest priority: they take the processor time that the steps before
# theirs leave idle (downloads, installs, windows waiting for input) and yield it at once to the
# tests. Each holds its cache's lock, so that its step waits for it, then finds its work done (or,
# had it failed, does it again and says why).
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
! wants package other-release arm64 || in_background tarballs.log bash -c 'source scripts/debian-tools.sh &&
  debian_tools && for release in bookworm trixie; do
    debian_tarball $release sbuild && debian_tarball $release minbase; done &&
  debian_tarball "$(other_release)" minbase arm64 && bash scripts/qemu-user.sh arm64'
! wants architectures || in_background cross-roots.log bash -c 'source scripts/debian-release.sh &&
  cross_root trixie i386 && cross_root bookworm s390x'
! wants windows windows-package || in_background windows-deps.log bash scripts/windows/deps.sh
collect() {  # waits for the background work, which the next step would otherwise wait for unseen
  local pid
  for pid in "${background[@]}"; do wait "$pid" || echo "(a background build failed; its step does it again)"; done
  background=()
}

# The Windows checks compare the Windows program's tiles with those of this build's varnelle-bench.
! wants suite window windows || step "the build" bash scripts/build.sh
! wants suite || step "the suite" bash -c 'cd build && ctest --output-on-failure -j"$(nproc)"'
! wants window || step "the window (check-desktop.sh)" bash scripts/check-desktop.sh
# The package step leaves its packages in build/packages for the other release's check, which
# otherwise builds them itself.
! wants package || step "the package (check-package.sh)" bash scripts/check-package.sh build/packages
packages=()
! wants package || packages=(build/packages)
other_release() {
  step "the other release (check-other-release.sh)" bash scripts/check-other-release.sh ${packages[@]+"${packages[@]}"}
}
architectures() {
  local arch
  for arch in i386 s390x; do
    step "the core on $arch (check-architecture.sh)" bash scripts/check-architecture.sh --core "$arch" || return
  done
}
sanitizers() { step "the sanitizers" bash scripts/sanitize.sh address thread; }
beside_arm64() {  # the other release's check, the other processors' cores
  ! wants other-release || other_release || return
  ! wants architectures || architectures
}
arm64() {  # arm64's check, then the sanitizers: the two sides come out about as long
  if wants arm64; then step "arm64 (check-arm64.sh)" bash scripts/check-arm64.sh || return; fi
  ! wants sanitizers || sanitizers
}
if wants arm64 && wants other-release architectures; then
  # Side by side with arm64: their roots, packages and compiler caches are their own, and much of
  # both sides' time goes to work that keeps one processor busy (dpkg unpacking a root, lintian, a
  # window waiting for input), so together they use the machine's two. Their output follows arm64's.
  beside_status=0 arm64_status=0
  beside_arm64 >build-logs/beside-arm64.log 2>&1 &
  beside_pid=$!
  arm64 || arm64_status=$?
  wait "$beside_pid" || beside_status=$?
  cat build-logs/beside-arm64.log
  [ "$beside_status" = 0 ] || { echo "test.sh: a check beside arm64's failed" >&2; exit "$beside_status"; }
  [ "$arm64_status" = 0 ] || { echo "test.sh: the arm64 check or the sanitizers failed" >&2; exit "$arm64_status"; }
else
  beside_arm64
  arm64
fi
# The sanitizers (above) and fuzzing before the Windows checks: they do not need the Windows
# dependencies, which meanwhile go on building. The harnesses side by side: a minute each on the
# two cores of a CI machine.
! wants fuzzing || step "fuzzing" env FUZZ_PARALLEL=1 bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
step "the background builds, until now" collect
! wants windows || step "the Windows program (check-windows.sh)" bash scripts/check-windows.sh
! wants windows || step "the Windows program under this machine's own Wine (check-host-wine.sh)" bash scripts/check-host-wine.sh
! wants windows-package || step "the Windows packages (check-windows-package.sh)" bash scripts/check-windows-package.sh
