#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz and runs the script fuzzer for SECONDS
# (default 60) over its corpus: the seeds and the kept regressions of fuzz/. New inputs go to
# build/fuzz/corpus; a crashing input is written to build/fuzz/ and fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$top/build/fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON >/dev/null
cmake --build "$build" --target script_fuzzer
mkdir -p "$build/corpus"
export TARN_REGISTRY=:memory:
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/fuzz/script_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=3072 \
  -artifact_prefix="$build/" -print_final_stats=1 -dict="$top/fuzz/script.dict" \
  "$build/corpus" "$top/fuzz/corpus" "$top/fuzz/regressions"
