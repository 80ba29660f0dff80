// Conditioning of a 2048 x 2048 float image with a dummy in force (about 2 %
// dummy pixels), each reported with its time relative to memcpy of the image
// measured in the same run (counter "x_memcpy").
#include "keloimage.hpp"
#include "numio.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

// 2048 x 2048 gives 4,194,304 pixels. A pixel counts as dummy when |v - Dummy| <= DDummy, as the
// direct loop below tests. The other values lie in [0, 1000), far from -1, so only the seeded
// pixels match.
constexpr long N1 = 2048, N2 = 2048;
constexpr float Dummy = -1.0f, DDummy = 0.1f;

std::vector<float> sample_image() {
  std::vector<float> data(N1 * N2);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 1000.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  for (float& v : data)
    v = percent(rng) < 2 ? Dummy : value(rng);
  return data;
}

// Returns the mean wall-clock seconds of one call, averaged over `repeats` calls, so `repeats`
// must be positive.
double seconds_of(const std::function<void()>& work, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i)
    work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

double memcpy_seconds() {
  // The static local runs the measurement once per process, on first use. Every benchmark then
  // divides by the same mean of 20 copies.
  static const double seconds = [] {
    std::vector<float> a(N1 * N2, 1.0f), b(N1 * N2);
    return seconds_of(
        [&] {
          std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
          benchmark::DoNotOptimize(b.data());
          benchmark::ClobberMemory();
        },
        20);
  }();
  return seconds;
}

// Times `operation` on a fresh copy of the sample for each iteration.
void run(benchmark::State& state, const std::function<void(std::vector<float>&)>& operation) {
  // The operations change the buffer in place. Each iteration therefore restores `work` from the
  // untouched source before timing starts.
  const std::vector<float> source = sample_image();
  std::vector<float> work(source.size());
  double total = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), source.data(), source.size() * sizeof(float));
    const auto start = std::chrono::steady_clock::now();
    operation(work);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(work.data());
    // The benchmarks are registered with UseManualTime, so only the operation's own time is
    // reported and the restoring memcpy is excluded.
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // The mean operation time is divided by the memcpy time. For example, a 6 ms mean against a 2 ms
  // memcpy gives x_memcpy = 3.
  state.counters["x_memcpy"] = total / state.iterations() / memcpy_seconds();
}

void BM_FactorAndConstant(benchmark::State& state) {
  run(state, [](std::vector<float>& d) {
    transform_float_2d(d.data(), N1, N2, Dummy, DDummy, 2.0f, 1.0f);
  });
}
void BM_Clip(benchmark::State& state) {
  run(state, [](std::vector<float>& d) {
    clip_data_2d(d.data(), nullptr, N1, N2, Dummy, DDummy, 100.0f, 1, 900.0f, 1);
  });
}
void BM_Rebin2x2(benchmark::State& state) {
  run(state, [](std::vector<float>& d) {
    // The dimensions are passed by address, and fresh locals are made in each call. A later
    // iteration never sees sizes left over from an earlier one.
    long d1 = N1, d2 = N2;
    rebin_float_2d(d.data(), d.data(), &d1, &d2, Dummy, DDummy, 2, 2, 1);
  });
}
void BM_Gnaw2x2(benchmark::State& state) {
  run(state, [](std::vector<float>& d) {
    int status;
    gnaw_data_2d(d.data(), nullptr, N1, N2, Dummy, DDummy, 2, 2, &status);
  });
}

// The value program 2*_i1val+1 per pixel; compare with the compiled-program
// ratio of the expression benchmark.
void BM_ValueProgram(benchmark::State& state) {
  int err = 0;
  // The program is compiled once, outside the timed loop, and freed only after both measurements.
  NumProg* prog = num_str2prog("i1val", "2*_i1val+1", nullptr, &err, 1, "i1val");
  run(state, [prog](std::vector<float>& d) {
    int status;
    prog_data_2d(d.data(), nullptr, N1, N2, Dummy, DDummy, prog, &status);
  });
  // The same arithmetic written directly, for the per-value ratio.
  const std::vector<float> source = sample_image();
  // The direct loop rewrites `work` in place. From the second repetition on, it runs over values
  // already transformed, while dummy pixels stay at -1.
  std::vector<float> work(source);
  const double direct = seconds_of(
      [&] {
        for (float& v : work)
          v = std::fabs(v - Dummy) <= DDummy ? v : float(2.0 * v + 1.0);
        benchmark::DoNotOptimize(work.data());
      },
      5);
  // x_memcpy times memcpy_seconds recovers the program's mean seconds, which is then divided by
  // the direct time. For example, 3 x 2 ms = 6 ms against 1 ms direct gives x_direct = 6.
  state.counters["x_direct"] = state.counters["x_memcpy"] * memcpy_seconds() / direct;
  num_rmprog(prog, &err);
}

} // namespace

BENCHMARK(BM_ValueProgram)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactorAndConstant)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clip)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebin2x2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gnaw2x2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
