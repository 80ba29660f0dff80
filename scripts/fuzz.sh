#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 60), one after the other, with a memory limit of 2 GiB and a time
# limit of 10 s per input. Each run starts from the seed and regression inputs
# of fuzz/corpus/<harness>/ (which it does not change) and the inputs that
# earlier runs found (build-fuzz/corpus/<harness>/). A finding is written to
# build-fuzz/findings/<harness>/ and makes the script exit non-zero.
# usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

# The compiler and its libFuzzer runtime, besides what the build needs.
bash scripts/deps.sh
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
  grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_FUZZ=ON \
  -DKELO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    harnesses+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TMPDIR=$(pwd)/build-fuzz/tmp
failed=()
for h in "${harnesses[@]}"; do
  corpus=build-fuzz/corpus/$h findings=build-fuzz/findings/$h
  mkdir -p "$corpus" "$findings" "$TMPDIR"
  dict=()
  [ -f "fuzz/dict/$h.dict" ] && dict=(-dict="fuzz/dict/$h.dict")
  log=build-fuzz/fuzz-$h.log
  echo "fuzz_$h: ${seconds} s (log $log)"
  if build-fuzz/fuzz/fuzz_"$h" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$h" \
    >"$log" 2>&1; then
    grep -aE "^stat::number_of_executed_units|^stat::peak_rss_mb|cov: " "$log" | tail -3 | sed 's/^/  /'
  else
    echo "  FINDING in fuzz_$h:"
    grep -aE "ERROR: |SUMMARY: |runtime error|Test unit written" "$log" | head -5 | sed 's/^/  /'
    failed+=("$h")
  fi
  rm -rf "${TMPDIR:?}"/kelo_fuzz_*
done
if ((${#failed[@]})); then
  echo "fuzzing found failures in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: ${#harnesses[@]} harnesses, no finding"
