#!/usr/bin/env bash
# Configures and builds one of the builds: linux (plain), test (sanitizers) or windows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=$1
jobs=$(nproc 2>/dev/null || echo 2)
case "$kind" in
  linux)   cmake -S "$top" -B "$top/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
  test)    cmake -S "$top" -B "$top/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON ;;
  windows) cmake -S "$top" -B "$top/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
             -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" ;;
  *) echo "usage: build.sh linux|test|windows" >&2; exit 2 ;;
esac
cmake --build "$top/build/$kind" -j "$jobs"
