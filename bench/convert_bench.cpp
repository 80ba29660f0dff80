// Value conversion on a 2048 x 2048 image: unsigned short data to float (the
// read path of 16-bit detector files) against memcpy of the float array, both
// measured in this run. The summary at the end prints the ratio; the target is
// at most 3. Float to unsigned short (the write path) and in-place widening
// are measured alongside.
#include "vifio_types.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kPixels = 2048 * 2048;

std::map<std::string, double>& seconds_per_iteration() {
  static std::map<std::string, double> times;
  return times;
}

// Runs the body once per iteration; bytes is the size of the float array.
template <typename Body> void measure(benchmark::State& state, size_t bytes, Body&& body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

std::vector<unsigned short> ramp() {
  std::vector<unsigned short> data(kPixels);
  for (size_t i = 0; i < kPixels; ++i)
    data[i] = static_cast<unsigned short>(i * 7919u);
  return data;
}

void BM_MemcpyFloatImage(benchmark::State& state) {
  std::vector<float> src(kPixels, 1.0f), dst(kPixels);
  measure(state, kPixels * sizeof(float), [&] {
    std::memcpy(dst.data(), src.data(), kPixels * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_UnsignedShortToFloat(benchmark::State& state) {
  const std::vector<unsigned short> src = ramp();
  std::vector<float> dst(kPixels);
  measure(state, kPixels * sizeof(float), [&] {
    vif_machine2machine(dst.data(), MFloat, src.data(), -10, MUnsignedShort, kPixels);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_UnsignedShortToFloatInPlace(benchmark::State& state) {
  const std::vector<unsigned short> src = ramp();
  std::vector<float> buffer(kPixels);
  measure(state, kPixels * sizeof(float), [&] {
    std::memcpy(buffer.data(), src.data(), kPixels * sizeof(unsigned short));
    vif_machine2machine(buffer.data(), MFloat, buffer.data(), 0, MUnsignedShort, kPixels);
    benchmark::DoNotOptimize(buffer.data());
  });
}

void BM_FloatToUnsignedShort(benchmark::State& state) {
  std::vector<float> src(kPixels);
  for (size_t i = 0; i < kPixels; ++i)
    src[i] = static_cast<float>(i % 70001) - 2.25f;
  std::vector<unsigned short> dst(kPixels);
  measure(state, kPixels * sizeof(float), [&] {
    vif_machine2machine(dst.data(), MUnsignedShort, src.data(), 0, MFloat, kPixels);
    benchmark::DoNotOptimize(dst.data());
  });
}

BENCHMARK(BM_MemcpyFloatImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnsignedShortToFloat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnsignedShortToFloatInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatToUnsignedShort)->Unit(benchmark::kMicrosecond);

// Collects the real time per iteration of every run for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_per_iteration()[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratio(const char* name, const char* function) {
  const auto& times = seconds_per_iteration();
  const auto base = times.find("BM_MemcpyFloatImage");
  const auto it = times.find(function);
  if (base == times.end() || it == times.end() || base->second <= 0) return;
  std::printf("%-40s %6.2f x memcpy of the float array\n", name, it->second / base->second);
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  print_ratio("unsigned short -> float (target <= 3):", "BM_UnsignedShortToFloat");
  print_ratio("unsigned short -> float in place:", "BM_UnsignedShortToFloatInPlace");
  print_ratio("float -> unsigned short:", "BM_FloatToUnsignedShort");
  return 0;
}
