// num_str2double and num_str2long on short expressions with units, as the
// command line, the prompts and the file headers give them. The constant
// table is built once, by the first lookup, and never per call.
#include <benchmark/benchmark.h>

#include "numio.hpp"

namespace {

constexpr const char* FloatTexts[] = {"0.0_deg",        "30_deg",         "1e-10",
                                      "2_mm",           "1.5_keV",        "2*(1_cm+3_mm)",
                                      "sqrt(2)*0.5_um", "90_deg-1_arcmin"};
constexpr const char* LongTexts[] = {"1024", "(round)2.5", "2*512", "(longint)1_km", "true"};

void BM_Str2DoubleWithUnits(benchmark::State& state) {
  int errval = 0;
  num_str2double("1_m", nullptr, &errval); // the table exists before timing
  double sum = 0.0;
  for (auto _ : state) {
    for (const char* text : FloatTexts)
      sum += num_str2double(text, nullptr, &errval);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(FloatTexts)));
}
BENCHMARK(BM_Str2DoubleWithUnits);

void BM_Str2Long(benchmark::State& state) {
  int errval = 0;
  long sum = 0;
  for (auto _ : state) {
    for (const char* text : LongTexts)
      sum += num_str2long(text, nullptr, &errval);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(LongTexts)));
}
BENCHMARK(BM_Str2Long);

void BM_Double2StrWithUnit(benchmark::State& state) {
  char buffer[64];
  int errval = 0;
  double value = 0.001;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_double2str(buffer, sizeof buffer, value, "mm", 7, &errval));
    value += 1e-9;
  }
}
BENCHMARK(BM_Double2StrWithUnit);

// Building the whole table, for comparison with one evaluation above.
void BM_BuildConstantTable(benchmark::State& state) {
  for (auto _ : state) {
    dpconstant_free();
    benchmark::DoNotOptimize(dpconstant_init());
  }
}
BENCHMARK(BM_BuildConstantTable);

} // namespace

BENCHMARK_MAIN();
