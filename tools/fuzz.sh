#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz and runs one for SECONDS (default 60) over
# its corpus: `script` (the default) over the seeds and the kept regressions of fuzz/, `frame`
# (the decoder of what other processes send) over fuzz/frame_corpus, `call` (requests of another
# process run against real stubs) over fuzz/call_corpus and its kept regressions, `peer` (a hostile
# peer beside an honest client, over sockets, against the served Launch class object) over
# fuzz/peer_corpus and its kept regressions. New inputs go to
# build/fuzz/<target>-corpus; a crashing input is written to build/fuzz/ and fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
target=${2:-script}
build=$top/build/fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzzer"
export TARN_REGISTRY=:memory:
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
case "$target" in
  script)
    mkdir -p "$build/corpus"
    inputs=(-max_len=8192 -dict="$top/fuzz/script.dict" "$build/corpus" "$top/fuzz/corpus" "$top/fuzz/regressions") ;;
  frame)
    mkdir -p "$build/frame-corpus"
    inputs=(-max_len=4096 "$build/frame-corpus" "$top/fuzz/frame_corpus") ;;
  call)
    mkdir -p "$build/call-corpus"
    mkdir -p -m 0700 "$build/call-runtime"
    export TARN_RUNTIME_DIR=$build/call-runtime
    inputs=(-max_len=4096 "$build/call-corpus" "$top/fuzz/call_corpus" "$top/fuzz/call_regressions") ;;
  peer)
    mkdir -p "$build/peer-corpus"
    # A folder of its own each run: the server it serves publishes there.
    rm -rf "$build/peer-runtime"
    mkdir -p -m 0700 "$build/peer-runtime"
    export TARN_RUNTIME_DIR=$build/peer-runtime
    inputs=(-max_len=4096 "$build/peer-corpus" "$top/fuzz/peer_corpus" "$top/fuzz/peer_regressions") ;;
  *) echo "usage: fuzz.sh [seconds] [script|frame|call|peer]" >&2; exit 2 ;;
esac
"$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
  -artifact_prefix="$build/" -print_final_stats=1 "${inputs[@]}"
