#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers:
#   address  - every test, built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
#   thread   - the tests of threads and workers, built with ThreadSanitizer (build-tsan/).
# Usage: scripts/sanitize.sh [address|thread]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

# The tests that start workers: threads, the signature pool, the tile run and the window's runs.
thread_tests=(tst_thread tst_signature_pool tst_tile_assignment tst_signature_run tst_mosaic_run tst_mosaic)

source scripts/lib.sh && compiler_cache "${VARNELLE_CACHE:-/var/cache/varnelle}/ccache/host"
configure() {  # build-dir sanitizers
  # -O1 keeps the instrumented suite quick; the sanitizers report on the first fault and stop.
  # -g1: the line tables a report's stack needs, without the full debug information (a quicker build).
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVARNELLE_WERROR=ON \
    -DVARNELLE_SANITIZE="$2" "${CCACHE_CMAKE[@]}" >/dev/null
}

for kind in "${kinds[@]}"; do
  case "$kind" in
    address)
      configure build-asan address,undefined
      cmake --build build-asan -j"$(nproc)"
      # allocator_may_return_null: an allocation that cannot be had fails as it does without the
      # sanitizer, for the program to report (tst_mosaic asks for more than any machine has).
      (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j"$(nproc)")
      ;;
    thread)
      configure build-tsan thread
      cmake --build build-tsan -j"$(nproc)" --target "${thread_tests[@]}"
      # die_after_fork=0: the tests' reference tools are started with QProcess, which forks and execs at once.
      (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 allocator_may_return_null=1 suppressions=$PWD/../scripts/tsan.supp" \
        ctest --output-on-failure -j"$(nproc)" -R "^($(IFS='|'; echo "${thread_tests[*]}"))\$")
      ;;
    *) echo "unknown sanitizer kind: $kind" >&2; exit 2 ;;
  esac
done
