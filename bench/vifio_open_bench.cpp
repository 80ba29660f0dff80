// Opening a VIF file locates its blocks from their headers alone: the time
// grows linearly with the number of blocks (Complexity oN) and does not
// depend on the size of the images, since no pixel data are read. Each run
// opens files of 250 to 1000 images of 16 or 16384 floats; the counter
// "us_per_block" should stay flat across both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "vifio_internal.hpp"

namespace {

// A file of count images of pixels floats each, written once per shape.
std::string image_file(long count, long pixels) {
  static std::map<std::pair<long, long>, std::string> made;
  auto key = std::make_pair(count, pixels);
  if (auto it = made.find(key); it != made.end()) return it->second;
  std::string name =
      bench_temp_dir() + "/open_" + std::to_string(count) + "_" + std::to_string(pixels) + ".vif";
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
  std::vector<float> data(static_cast<std::size_t>(pixels), 1.0f);
  for (long i = 1; i <= count && stream >= 0; ++i) {
    Data_Block* block = nullptr;
    open_write_block(stream, i, 1, &block, &err, &status);
    block->Data = data.data();
    block->Flags.ExternalDataAlloc = 1;
    block->DataLen = block->DataBufferLen = data.size() * sizeof(float);
    block->DataCompression = 1;
    insert_string(block, "Dim_1", std::to_string(pixels).c_str());
    insert_string(block, "Dim_2", "1");
    insert_string(block, "DataType", "FloatValue");
    insert_string(block, "Title", "benchmark image");
    block->Flags.HeaderChanged = block->Flags.DataChanged = 1;
    block->Flags.DataExternal = 0;
    disk_write_block(block);
  }
  vif_close_data_file(stream, &err, &status);
  made[key] = name;
  return name;
}

void BM_OpenFile(benchmark::State& state) {
  const long count = state.range(0), pixels = state.range(1);
  std::string name = image_file(count, pixels);
  for (auto _ : state) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    if (stream < 0) {
      state.SkipWithError("open failed");
      break;
    }
    vif_close_data_file(stream, &err, &status);
  }
  state.SetComplexityN(count);
  state.counters["us_per_block"] = benchmark::Counter(
      static_cast<double>(count) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A BSL header whose one indicator claims frames frames of 1 x 1 pixels; no
// binary file is needed to open it.
std::string bsl_header(long frames) {
  std::string name = bench_temp_dir() + "/frames_" + std::to_string(frames) + ".bsl";
  if (FILE* out = std::fopen(name.c_str(), "w")) {
    std::fprintf(out, "title\nsubtitle\n1 1 %ld 0 0 0 0 0 0 0\nX.bin\n", frames);
    std::fclose(out);
  }
  return name;
}

// Opening a BSL header makes one block per frame: time in proportion to the
// frame count (Complexity oN), up to the cap of 2^20 frames.
void BM_OpenBslFrames(benchmark::State& state) {
  const long frames = state.range(0);
  std::string name = bsl_header(frames);
  for (auto _ : state) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    if (stream < 0 || status != 0) {
      state.SkipWithError("open failed");
      break;
    }
    vif_close_data_file(stream, &err, &status);
  }
  state.SetComplexityN(frames);
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_OpenBslFrames)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Iterations(1)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFile)
    ->ArgsProduct({{250, 500, 1000}, {16}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFile)->Args({1000, 16384})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
