#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for SECONDS (default 60), seeded from the test pictures (tests/data) and fuzz/regressions/
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]   (harnesses: bmp jpeg_decode transcode)
# With FUZZ_PARALLEL=1 the harnesses run at the same time (for long runs in the background);
# FUZZ_BUILD names another build directory, so that a long run is not disturbed by rebuilds.
# Fails when a harness finds a crash, a leak or a timeout; the input is left in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FUZZ_BUILD:-build-fuzz}"
seconds="${1:-60}"
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(bmp jpeg_decode transcode)

testdata="$PWD/tests/data"
source scripts/ccache.sh && compiler_cache "${VARNELLE_CACHE:-/var/cache/varnelle}/ccache/host"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELLE_FUZZ=ON \
  -DVARNELLE_WERROR=ON -DBUILD_TESTING=OFF "${CCACHE_CMAKE[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${harnesses[@]/#/fuzz_}"

mkdir -p "$build/crashes"
fuzz_one() {
  local harness="$1" corpus seed_dir seeds
  corpus="${build}/corpus/$harness"
  mkdir -p "$corpus"
  case "$harness" in
    bmp) seeds=("$testdata/bmp") ;;
    *) seeds=("$testdata/jpeg") ;;
  esac
  # Seed directories are read recursively by hand: libFuzzer only reads a directory's own files.
  seed_dir="${build}/seeds/$harness"
  rm -rf "$seed_dir" && mkdir -p "$seed_dir"
  find "${seeds[@]}" -type f -exec cp -t "$seed_dir" {} +
  cp fuzz/regressions/"$harness"/* "$seed_dir"/ 2>/dev/null || true
  # Decoded pictures are bounded to 4 MP in the harness; 2 GB and 30 s are far above what one input needs.
  local result=0
  "${build}/fuzz/fuzz_$harness" "$corpus" "$seed_dir" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix="${build}/crashes/$harness-" 2>"${build}/fuzz_$harness.log" || result=1
  echo "== fuzz_$harness, ${seconds} s: $([ $result = 0 ] && echo clean || echo FAULT FOUND)"
  grep -E '^(stat::|INFO: seed corpus)|^==[0-9]+==ERROR|SUMMARY|artifact' "${build}/fuzz_$harness.log" || true
  return "$result"
}

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for harness in "${harnesses[@]}"; do fuzz_one "$harness" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for harness in "${harnesses[@]}"; do fuzz_one "$harness" || status=1; done
fi
exit "$status"
