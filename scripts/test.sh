#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, or only the steps named: each a script that
# a maintainer can also run alone.
#   suite            the build (warnings are errors) and its test suite (check-suite.sh)
#   window           the whole job through the real window under Xvfb, mouse and keyboard, AT-SPI
#                    (check-desktop.sh)
#   package          the Debian package through Debian's tools: validators, sbuild, lintian, blhc,
#                    debug symbols, reprotest, piuparts, autopkgtest (its window, the whole job)
#                    (check-package.sh)
#   other-release    the same on the other supported Debian release, the suite run by its build
#                    (check-other-release.sh)
#   arm64            the Debian package for arm64: cross-built by sbuild, its suite under
#                    qemu-user, lintian, blhc, and its autopkgtest with the program under
#                    qemu-user, tiles compared (check-arm64.sh)
#   architectures    the package cross-built by sbuild for a 32-bit (i386) and a big-endian (s390x)
#                    processor, the core's tests run under qemu-user, their results the bytes amd64
#                    gives (check-architecture.sh --core)
#   sanitizers       the suite under AddressSanitizer and UndefinedBehaviorSanitizer, the worker
#                    tests under ThreadSanitizer (sanitize.sh)
#   fuzzing          each fuzzing harness for a minute, FUZZ_SECONDS (fuzz.sh)
#   windows          the Windows build's suite and the job through its window under Wine, and
#                    varnelle-mosaic.exe under this machine's own Wine where that is Debian 12's
#                    (check-windows.sh, check-host-wine.sh)
#   windows-package  the Windows zip's reproducibility and both Windows packages under Wine
#                    (check-windows-package.sh)
# Usage: scripts/test.sh [STEP...]   (as root; no step: all of them). GNU make runs them, in the
# order and side by side as scripts/steps.mk says; each step says how long it took, its output shown
# when it ends. The preparations' logs are in build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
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
# The preparations that the chosen steps need (scripts/steps.mk).
warm=()
! wants package other-release arm64 || warm+=(warm-debian)
! wants architectures || warm+=(warm-architectures)
! wants windows windows-package || warm+=(warm-windows)
bash scripts/install-deps.sh make >&2
rm -rf build-logs
TEST_BEGUN=$(date +%s) && export TEST_BEGUN
exec make --no-print-directory -f scripts/steps.mk -j --output-sync=target ${warm[@]+"${warm[@]}"} "${chosen[@]}"
