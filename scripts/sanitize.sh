#!/usr/bin/env bash
# Builds and runs the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/; any finding fails the run.
# This build compresses with libdeflate alone (KELO_ISAL=OFF), the build of
# machines without ISA-L, so that the tests run with either encoder; ISA-L's
# own code is assembly that the sanitizers do not see into.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_BUILD_BENCH=OFF -DKELO_ISAL=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
