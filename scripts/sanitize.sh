#!/usr/bin/env bash
# Builds and runs tests under sanitizers; any finding fails the run.
#
#   bash scripts/sanitize.sh        the whole test suite with AddressSanitizer
#                                   and UndefinedBehaviorSanitizer, in build-asan/
#   bash scripts/sanitize.sh tsan   the tests that run the libraries from several
#                                   threads at once with ThreadSanitizer, in
#                                   build-tsan/: the C++ ones, and the Python
#                                   ones in an interpreter that the sanitizer's
#                                   runtime is preloaded into
#
# These builds compress with libdeflate alone (KELO_ISAL=OFF), the build of
# machines without ISA-L, so that the tests run with either encoder; ISA-L's
# own code is assembly that the sanitizers do not see into.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-asan}
bash scripts/deps.sh

if [[ "$mode" == "tsan" ]]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=thread -DKELO_BUILD_BENCH=OFF \
    -DKELO_ISAL=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target test_vifpack test_kelopack _kelo
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  # Parallel loops, the affine transformation, compression in pieces, the
  # file layer, messages, and the calls from many threads.
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" \
    -R 'Threads|Workers|Affine|Cmpr|VifRead|VifWrite|VifTable|Message'
  runtime=$("${CXX:-c++}" -print-file-name=libtsan.so)
  # The interpreter and numpy are not instrumented: only the extension
  # module and the libraries are checked (their locks and the GIL's are seen).
  # setarch -R: the runtime needs the address layout without randomisation.
  KELO_TSAN=1 PYTHONPATH=build-tsan/python PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="$runtime" \
    setarch "$(uname -m)" -R /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    python/tests/test_threads.py
  exit 0
fi

if [[ "$mode" != "asan" ]]; then
  echo "usage: bash scripts/sanitize.sh [asan|tsan]" >&2
  exit 2
fi
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_BUILD_BENCH=OFF -DKELO_ISAL=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
