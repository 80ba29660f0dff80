// Per-pixel value programs: a compiled one-variable program (2*_x+1, as the
// value expression of an image option) over 4 million values, against the
// same arithmetic written directly in C++ over the same array. BM_Ratio times
// both in the same run and reports ratio = program time / direct time per
// value (target: at most 25).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "numio.hpp"

namespace {

// 4u << 20 is 4,194,304 values, the pixel count of a 2048 x 2048 image.
constexpr size_t NValues = 4u << 20;

std::vector<double> make_input() {
  std::vector<double> x(NValues);
  for (size_t i = 0; i < NValues; i++)
    x[i] = static_cast<double>(i % 4096) * 0.25 - 100.0;
  return x;
}

NumProg* make_program() {
  int errval = 0;
  // The program computes 2*_x+1 over one variable named x. On failure it only prints the error
  // code and still returns the pointer it got.
  NumProg* program = num_str2prog("bench", "2*_x+1", nullptr, &errval, 1, "x");
  if (!program || errval) std::fprintf(stderr, "compilation failed: %d\n", errval);
  return program;
}

void run_program(NumProg* program, const std::vector<double>& x, std::vector<double>& out) {
  int errval = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double value = num_runprog(program, &errval, x[i]);
    // An element is written only while errval is zero, so a failed evaluation leaves that element
    // of `out` as it was.
    if (!errval) out[i] = value;
  }
}

void run_direct(const std::vector<double>& x, std::vector<double>& out) {
  for (size_t i = 0; i < x.size(); i++)
    out[i] = 2.0 * x[i] + 1.0;
}

void BM_CompiledProgram(benchmark::State& state) {
  const std::vector<double> x = make_input();
  std::vector<double> out(NValues);
  NumProg* program = make_program();
  for (auto _ : state) {
    run_program(program, x, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NValues));
  // The program is freed after the loop, with a null error pointer.
  num_rmprog(program, nullptr);
}
BENCHMARK(BM_CompiledProgram)->Unit(benchmark::kMillisecond);

void BM_DirectLoop(benchmark::State& state) {
  const std::vector<double> x = make_input();
  std::vector<double> out(NValues);
  for (auto _ : state) {
    run_direct(x, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NValues));
}
BENCHMARK(BM_DirectLoop)->Unit(benchmark::kMillisecond);

void BM_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<double> x = make_input();
  std::vector<double> out(NValues), expected(NValues);
  NumProg* program = make_program();
  double program_seconds = 0.0, direct_seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    run_program(program, x, out);
    // ClobberMemory before t1 keeps the writes to `out` inside the program's timed interval.
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    run_direct(x, expected);
    benchmark::DoNotOptimize(expected.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    program_seconds += std::chrono::duration<double>(t1 - t0).count();
    direct_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // The check compares the last iteration's results for exact equality. Any element the program
  // left unwritten or computed differently marks the run as failed.
  if (out != expected) state.SkipWithError("program and direct loop differ");
  // For example, 0.5 s of program time against 0.02 s of direct time gives ratio 25, the target
  // limit.
  state.counters["ratio"] = program_seconds / direct_seconds;
  // For example, 0.04 s for one iteration of 4,194,304 values gives 0.04 x 1e9 / 4,194,304 ≈ 9.5
  // ns per value.
  state.counters["ns_per_value_program"] =
      program_seconds * 1e9 / (static_cast<double>(state.iterations()) * NValues);
  state.counters["ns_per_value_direct"] =
      direct_seconds * 1e9 / (static_cast<double>(state.iterations()) * NValues);
  num_rmprog(program, nullptr);
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
