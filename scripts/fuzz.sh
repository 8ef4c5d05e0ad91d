#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ against a libjpeg-turbo built with the same instrumentation, and runs each for SECONDS
# (default 60), or N minutes with --minutes N, seeded from the test pictures (tests/data) and
# fuzz/regressions/.
# Usage: scripts/fuzz.sh [SECONDS | --minutes N] [HARNESS...]   (harnesses: bmp jpeg_decode transcode cell)
#
# libjpeg-turbo is Debian's source package of the version this machine's build links (its patches
# applied), built once with clang's coverage instrumentation and the sanitizers and kept in the
# cache outside the clone (VARNELLE_CACHE/fuzz/): libFuzzer then sees the decoder's own branches
# (its markers, its Huffman and arithmetic decoders, its scans), as OSS-Fuzz builds libjpeg-turbo's
# own fuzzers, where against Debian's plain library it saw only the program's few hundred. Each
# harness's corpus is kept there too, so that each campaign goes on where the last one stopped.
# With FUZZ_PARALLEL=1 the harnesses run at the same time; FUZZ_BUILD names another build directory,
# so that a long run is not disturbed by rebuilds.
# Fails when a harness finds a crash, a leak or an input that takes longer than FUZZ_TIMEOUT seconds
# (default 10): a decode's work is bounded by its pixels, and the slowest the bound allows of the
# megapixel the harnesses decode (kMaxJpegPasses passes over it, fully instrumented, decoded twice)
# takes about 1.5 s here, so an input past 10 s costs far more than its pixels: a finding, as a
# crash is. The input is left in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build="${FUZZ_BUILD:-build-fuzz}"
seconds=60
if [ "${1:-}" = --minutes ]; then
  seconds=$((${2:?--minutes takes a number} * 60))
  shift 2
elif [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(bmp jpeg_decode transcode cell)
cache=${VARNELLE_CACHE:-/var/cache/varnelle}/fuzz
testdata="$PWD/tests/data"
bash scripts/install-deps.sh clang libclang-rt-dev dpkg-dev >&2
instrumentation="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# instrumented_libjpeg: the instrumented libjpeg-turbo's prefix, built once (printed last).
instrumented_libjpeg() {
  local version dir apt
  version=$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo)
  dir=$cache/libjpeg-turbo_${version//:/_}
  mkdir -p "$cache"
  exec {lock}>"$dir.lock"
  flock "$lock"
  if [ ! -e "$dir/.complete" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    # Its source through apt, whose signed lists vouch for its files, with lists of its own: the
    # machine's apt configuration is left as it is.
    apt=$dir/apt
    mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/archives/partial"
    source_sources "$(machine_release)" >"$apt/parts/deb-src.sources"
    local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts"
      -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update >"$dir/apt.log" 2>&1 || { tail "$dir/apt.log" >&2; return 1; }
    (cd "$dir" && apt-get "${options[@]}" source --download-only --only-source "libjpeg-turbo=$version") \
      >>"$dir/apt.log" 2>&1 || { tail "$dir/apt.log" >&2; echo "the archive serves no libjpeg-turbo $version" >&2; return 1; }
    dpkg-source --no-check -x "$dir"/libjpeg-turbo_*.dsc "$dir/source" >/dev/null
    # The C code alone (no SIMD): every decoder path instrumented, as other processors run them.
    CC=clang cmake -S "$dir/source" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SHARED=OFF \
      -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
      -DCMAKE_C_FLAGS="$instrumentation" -DCMAKE_INSTALL_PREFIX="$dir/prefix" -DCMAKE_INSTALL_LIBDIR=lib \
      >"$dir/build.log" 2>&1 &&
      cmake --build "$dir/build" -j"$(nproc)" --target jpeg-static >>"$dir/build.log" 2>&1 &&
      mkdir -p "$dir/prefix/lib" "$dir/prefix/include" &&
      cp "$dir/build/libjpeg.a" "$dir/prefix/lib/" &&
      cp "$dir/source/jpeglib.h" "$dir/source/jmorecfg.h" "$dir/source/jerror.h" "$dir/build/jconfig.h" \
        "$dir/prefix/include/" || { tail -n 30 "$dir/build.log" >&2; return 1; }
    echo "$version" >"$dir/version"
    touch "$dir/.complete"
  fi
  echo "$dir/prefix"
}

started=$SECONDS
libjpeg=$(instrumented_libjpeg | tail -n1)
echo "fuzz.sh: libjpeg-turbo $(cat "$libjpeg/../version"), instrumented ($(since "$started"))"
compiler_cache "${VARNELLE_CACHE:-/var/cache/varnelle}/ccache/host"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELLE_FUZZ=ON \
  -DVARNELLE_WERROR=ON -DBUILD_TESTING=OFF -DVARNELLE_BENCH=OFF -DJPEG_INCLUDE_DIR="$libjpeg/include" \
  -DJPEG_LIBRARY="$libjpeg/lib/libjpeg.a" "${CCACHE_CMAKE[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${harnesses[@]/#/fuzz_}"

mkdir -p "$build/crashes"
fuzz_one() {
  local harness="$1" corpus seed_dir seeds
  corpus="$cache/corpus/$harness"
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
  # Decoded pictures are bounded to a megapixel in the harness; 2 GB is far above what one input needs.
  local result=0
  "${build}/fuzz/fuzz_$harness" "$corpus" "$seed_dir" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" \
    -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix="${build}/crashes/$harness-" 2>"${build}/fuzz_$harness.log" || result=1
  echo "== fuzz_$harness, ${seconds} s: $([ $result = 0 ] && echo clean || echo FAULT FOUND)," \
    "$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "${build}/fuzz_$harness.log" | tail -n1 | sed 's/corp:/corpus:/')" \
    "(edges and features reached; the corpus kept in $corpus)"
  grep -E '^(stat::|INFO: seed corpus)|^==[0-9]+==ERROR|SUMMARY|artifact|ALARM' "${build}/fuzz_$harness.log" || true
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
