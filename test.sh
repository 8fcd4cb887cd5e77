#!/usr/bin/env bash
# Builds everything and runs every test, the Linux tests under ASan and UBSan, and ends with
# one line that says what passed.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# The count of test programs that ctest ran, from its closing line ("... out of 23").
tests_run() { sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$results" | tail -n 1; }
bash "$top/tools/deps.sh"
bash "$top/tools/build.sh" windows
bash "$top/tools/build.sh" test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" | tee "$results"
sanitized=$(tests_run)
# The release build links differently (static runtime, unused sections dropped): its tests run too.
bash "$top/tools/build.sh" linux
ctest --test-dir "$top/build/linux" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" | tee "$results"
plain=$(tests_run)
# A minute of fuzzing the script engine over its corpus (clang, ASan, UBSan), and a little of the
# decoder of frames from other processes, of the requests they send, and of a hostile peer beside
# an honest client of the served Launch object.
bash "$top/tools/fuzz.sh" 60
bash "$top/tools/fuzz.sh" 20 frame
bash "$top/tools/fuzz.sh" 20 call
bash "$top/tools/fuzz.sh" 20 peer
echo "test.sh: all passed: the Windows build; $sanitized test programs under ASan and UBSan; $plain in the plain" \
  "build; fuzzing of scripts (60 s), frames (20 s), calls (20 s) and a hostile peer (20 s)"
