#!/usr/bin/env bash
# Configures and builds Varnelle into build/ (warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh && compiler_cache "${VARNELLE_CACHE:-/var/cache/varnelle}/ccache/host"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNELLE_WERROR=ON -DBUILD_TESTING=ON -DVARNELLE_BENCH=ON \
  "${CCACHE_CMAKE[@]}" >/dev/null
cmake --build build -j"$(nproc)"
