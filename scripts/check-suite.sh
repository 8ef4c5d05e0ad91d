#!/usr/bin/env bash
# The build (scripts/build.sh: warnings are errors) and its test suite, through CTest, each test on
# Qt's offscreen platform; the tests' own tools (ImageMagick and its fonts, groff for the manual
# pages, python3 for the recipe's test) installed first.
# Usage: scripts/check-suite.sh [CTEST_ARGUMENT...]   (as root; -R NAME, say, runs only those tests)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/install-deps.sh imagemagick fonts-urw-base35 groff-base python3
timed "the build" bash scripts/build.sh
cd build && ctest --output-on-failure -j"$(nproc)" "$@"
