// Reordering a 2048 x 2048 float image into the normal orientation, against
// memcpy of the same bytes measured in the same run. Each benchmark reports
// the best time of the reorder and of memcpy in milliseconds and their ratio
// (the target for orientations 5 and 8 is a ratio of at most 4).
#include "raster.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr long Side = 2048;

double seconds_of(const auto& work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_RasterNormalization(benchmark::State& state) {
  const long number = state.range(0);
  const long dims[3] = {2, Side, Side};
  std::vector<float> src(Side * Side), dst(src.size(), 0.0f);
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<float>(i);
  const std::size_t bytes = src.size() * sizeof(float);

  double best_reorder = 1e30, best_memcpy = 1e30;
  for (auto _ : state) {
    best_reorder = std::min(best_reorder, seconds_of([&] {
                              int errval = 0;
                              raster_normalization(dst.data(), src.data(), dims, number,
                                                   sizeof(float), &errval);
                              benchmark::DoNotOptimize(dst.data());
                              benchmark::ClobberMemory();
                            }));
    best_memcpy = std::min(best_memcpy, seconds_of([&] {
                             std::memcpy(dst.data(), src.data(), bytes);
                             benchmark::DoNotOptimize(dst.data());
                             benchmark::ClobberMemory();
                           }));
  }
  state.counters["reorder_ms"] = best_reorder * 1e3;
  state.counters["memcpy_ms"] = best_memcpy * 1e3;
  state.counters["ratio_to_memcpy"] = best_reorder / best_memcpy;
}

} // namespace

BENCHMARK(BM_RasterNormalization)
    ->ArgName("raster")
    ->Arg(5)
    ->Arg(8)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(6)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
