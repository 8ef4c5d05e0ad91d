#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the whole job through the real
# window under Xvfb (mouse and keyboard, then AT-SPI), the Debian package's checks (validators,
# lintian, a reproducible build that runs the suite, install, window, autopkgtest, purge), the same
# on the other supported Debian release in a clean root of it, the Windows build's suite and the job
# through its window under Wine, the Windows zip's reproducibility and both Windows packages under Wine
# (unpacked, installed, uninstalled), the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the worker tests under ThreadSanitizer, and each fuzzing harness for
# a minute (FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang libclang-rt-dev imagemagick fonts-urw-base35 groff-base python3
bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
bash scripts/check-desktop.sh
bash scripts/check-package.sh build/packages
bash scripts/check-other-release.sh build/packages
source scripts/debian-release.sh
if [ "$(machine_release)" = bookworm ]; then
  bash scripts/check-windows.sh
  bash scripts/check-windows-package.sh
else
  # The Windows build needs Debian 12's Qt host tools and MinGW-w64 (scripts/windows/deps.sh).
  echo "== the Windows build and packages: not checked here: they need Debian 12, and this machine runs $(machine_release)"
fi
bash scripts/sanitize.sh address thread
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
