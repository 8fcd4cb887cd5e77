#!/usr/bin/env bash
# The registration stress tests at full size: 8 servers registering at once for 100 rounds, and
# 50 re-registrations killed at random moments. The unit suite runs fewer of each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
cmake --build "$build" --target test_registration
TARN_REGISTRY=:memory: TARN_STRESS_ROUNDS=${TARN_STRESS_ROUNDS:-100} TARN_STRESS_TRIALS=${TARN_STRESS_TRIALS:-50} \
  "$build/tests/test_registration" --gtest_filter='Server.EightServers*:Server.AReRegistration*'
