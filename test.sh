#!/usr/bin/env bash
# Builds everything and runs every test, the Linux tests under ASan and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
bash "$top/tools/deps.sh"
bash "$top/tools/build.sh" windows
bash "$top/tools/build.sh" test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
# The release build links differently (static runtime, unused sections dropped): its tests run too.
bash "$top/tools/build.sh" linux
ctest --test-dir "$top/build/linux" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
# A minute of fuzzing the script engine over its corpus (clang, ASan, UBSan), and a little of the
# decoder of frames from other processes and of the requests they send.
bash "$top/tools/fuzz.sh" 60
bash "$top/tools/fuzz.sh" 20 frame
bash "$top/tools/fuzz.sh" 20 call
