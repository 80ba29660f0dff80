// Reading and writing the array of a 2048 x 2048 float image, each compared
// in the same run with the plain operation on the same bytes:
//   BM_ReadFloat:  vif_read_data of an uncompressed block into the caller's
//                  buffer against fread of the binary section
//                  (counter "ratio", target at most 1.5);
//   BM_WriteGzip:  vif_write_data with gzip compression into a new file
//                  against zlib's deflate of the same bytes with the same
//                  parameters (counter "ratio", target at most 1.2).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vifio.hpp"
#include "vifio_types.hpp"

namespace {

constexpr long Side = 2048;
constexpr std::size_t Pixels = static_cast<std::size_t>(Side) * Side;
constexpr long HeaderBytes = 8192; // the header of a block written with default settings

// A detector-like image: a smooth ring pattern with counting noise.
const std::vector<float>& image() {
  static const std::vector<float> data = counts_image(Side);
  return data;
}

const long Dim[] = {2, Side, Side};

std::string written_file() {
  static const std::string name = [] {
    std::string n = bench_temp_dir() + "/read.vif";
    int err = 0, status = 0;
    int stream = vif_open_data_file(n.c_str(), "new", &err, &status);
    vif_write_data(stream, 1, 1, Dim, image().data(), MFloat, &err, &status);
    vif_close_data_file(stream, &err, &status);
    return n;
  }();
  return name;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadFloat(benchmark::State& state) {
  const std::string name = written_file();
  std::vector<float> buffer(Pixels);
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  FILE* plain = std::fopen(name.c_str(), "rb");
  if (stream < 0 || !plain) {
    state.SkipWithError("cannot open the file");
    return;
  }
  double vif_total = 0, fread_total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::fseek(plain, HeaderBytes, SEEK_SET);
    std::size_t got = std::fread(buffer.data(), sizeof(float), Pixels, plain);
    fread_total += seconds_since(start);
    benchmark::DoNotOptimize(got);

    start = std::chrono::steady_clock::now();
    void* data = buffer.data();
    std::size_t size = Pixels * sizeof(float);
    vif_read_data(stream, 1, 1, nullptr, &size, &data, MFloat, &err, &status);
    const double t = seconds_since(start);
    vif_total += t;
    state.SetIterationTime(t);
    if (status != 0 || data != buffer.data()) {
      state.SkipWithError("vif_read_data failed");
      break;
    }
  }
  std::fclose(plain);
  vif_close_data_file(stream, &err, &status);
  state.counters["fread_ms"] = 1e3 * fread_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = fread_total > 0 ? vif_total / fread_total : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pixels * sizeof(float)));
}
BENCHMARK(BM_ReadFloat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_WriteGzip(benchmark::State& state) {
  const std::string name = bench_temp_dir() + "/gzip.vif";
  std::vector<unsigned char> out;
  double vif_total = 0, zlib_total = 0;
  vif_set_datacompression(GzipCompression);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t produced = zlib_gzip(image().data(), Pixels * sizeof(float), out);
    zlib_total += seconds_since(start);
    benchmark::DoNotOptimize(produced);

    start = std::chrono::steady_clock::now();
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
    vif_write_data(stream, 1, 1, Dim, image().data(), MFloat, &err, &status);
    vif_close_data_file(stream, &err, &status);
    const double t = seconds_since(start);
    vif_total += t;
    state.SetIterationTime(t);
    if (status != 0 || produced == 0) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  vif_set_datacompression(0);
  state.counters["zlib_ms"] = 1e3 * zlib_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = zlib_total > 0 ? vif_total / zlib_total : 0;
}
BENCHMARK(BM_WriteGzip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
