// Baseline for the ratios the other benchmarks print: memcpy of a 2048 x 2048 float image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_MemcpyImage(benchmark::State& state) {
  std::vector<float> src(2048 * 2048, 1.0f), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyImage);
BENCHMARK_MAIN();
