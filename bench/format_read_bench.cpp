// Reading one compressed 2048 x 2048 detector frame through the format
// drivers of the file layer, against opening the file and reading the frame
// with the format's library alone: an HDF5 file (16-bit counts, deflate, one
// chunk per frame) and a CBF file (32-bit counts, byte-offset compressed, as
// a Pilatus writes them). A driver adds its open (listing the file) and the
// header of the image; the target is at most 1.5 times the library's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"

#ifdef KELO_BENCH_CBF
#include <cbf.h>
#endif
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

#ifdef KELO_BENCH_HDF5
#include <hdf5.h>

namespace {

constexpr hsize_t Side = 2048;

// Detector-like counts: a few photons per pixel.
const std::string& frame_file() {
  // The lambda runs once per process, on first call. Both HDF5 benchmarks therefore read the same
  // file, and writing it is never timed.
  static const std::string name = [] {
    std::string path = bench_temp_dir() + "/frame.h5";
    std::vector<uint16_t> counts(Side * Side);
    std::mt19937 random(7);
    // Poisson counts with mean 3 stay far below 65535, so the cast to uint16_t keeps them
    // unchanged.
    std::poisson_distribution<int> photons(3.0);
    for (auto& c : counts)
      c = static_cast<uint16_t>(photons(random));
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    hsize_t dims[3] = {1, Side, Side};
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    // The chunk dimensions equal the whole 1 x 2048 x 2048 dataset, so the single frame is one
    // deflate chunk at level 6.
    H5Pset_chunk(create, 3, dims);
    H5Pset_deflate(create, 6);
    hid_t data = H5Dcreate2(file, "/data", H5T_STD_U16LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
    // The data goes in from native uint16 and is stored as little-endian 16-bit, and HDF5 converts
    // between the two.
    H5Dwrite(data, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data());
    H5Dclose(data);
    H5Pclose(create);
    H5Sclose(space);
    H5Fclose(file);
    return path;
  }();
  return name;
}

// The file is opened and closed in each iteration, matching the driver path, which also opens the
// file in every iteration. The HDF5 return values are not checked.
void BM_Hdf5LibraryAlone(benchmark::State& state) {
  const std::string& name = frame_file();
  std::vector<uint16_t> frame(Side * Side);
  for (auto _ : state) {
    hid_t file = H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t data = H5Dopen2(file, "/data", H5P_DEFAULT);
    H5Dread(data, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, frame.data());
    H5Dclose(data);
    H5Fclose(file);
    benchmark::DoNotOptimize(frame.data());
  }
}
// UseRealTime makes the framework report wall-clock time rather than CPU time.
BENCHMARK(BM_Hdf5LibraryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hdf5ThroughDriver(benchmark::State& state) {
  // The ":/data" suffix names the dataset inside the file for the driver.
  const std::string name = frame_file() + ":/data";
  std::vector<uint16_t> frame(Side * Side);
  for (auto _ : state) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    std::vector<long> dim;
    // `size` gives the byte capacity of the caller's buffer and `data` points at it.
    // MUnsignedShort asks for the same 16-bit type the library-alone read uses.
    std::size_t size = frame.size() * sizeof(uint16_t);
    void* data = frame.data();
    vif_read_data(stream, 1, 1, &dim, &size, &data, MUnsignedShort, &err, &status);
    // SkipWithError marks the run as failed, but the iteration continues, so the stream is still
    // closed.
    if (status != vif_status_success) state.SkipWithError("the frame was not read");
    vif_close_data_file(stream, &err, &status);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_Hdf5ThroughDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
#endif

#ifdef KELO_BENCH_CBF
namespace {

constexpr std::size_t CbfSide = 2048;

const std::string& cbf_file() {
  static const std::string name = [] {
    std::string path = bench_temp_dir() + "/frame.cbf";
    std::vector<int32_t> counts(CbfSide * CbfSide);
    // Seed 11 gives this frame different counts from the HDF5 frame.
    std::mt19937 random(11);
    std::poisson_distribution<int> photons(3.0);
    for (auto& c : counts)
      c = photons(random);
    cbf_handle h = nullptr;
    cbf_make_handle(&h);
    cbf_new_datablock(h, "image_1");
    cbf_new_category(h, "array_data");
    cbf_new_column(h, "header_convention");
    cbf_set_value(h, "PILATUS_1.2");
    cbf_new_column(h, "header_contents");
    cbf_set_value(h, "# Pixel_size 172e-6 m x 172e-6 m\r\n# Beam_xy (1024.5, 1030.0) pixels\r\n");
    cbf_new_column(h, "data");
    // The counts are 4-byte signed little-endian values, byte-offset compressed, with a 2048 x
    // 2048 layout.
    cbf_set_integerarray_wdims_fs(h, CBF_BYTE_OFFSET, 1, counts.data(), sizeof(int32_t), 1,
                                  counts.size(), "little_endian", CbfSide, CbfSide, 0, 0);
    // If fopen fails, nothing is written but the path is still returned, so the later reads fail
    // and skip with an error.
    if (FILE* f = std::fopen(path.c_str(), "w+b")) // libcbf closes the stream
      cbf_write_file(h, f, 1, CBF, MSG_DIGEST | MIME_HEADERS, 0);
    cbf_free_handle(h);
    return path;
  }();
  return name;
}

void BM_CbfLibraryAlone(benchmark::State& state) {
  const std::string& name = cbf_file();
  std::vector<int32_t> frame(CbfSide * CbfSide);
  for (auto _ : state) {
    cbf_handle h = nullptr;
    cbf_make_handle(&h);
    FILE* f = std::fopen(name.c_str(), "rb");
    int id = 0;
    std::size_t read = 0;
    // The chain stops at the first call that fails. A read also fails when fewer than 2048 x 2048
    // elements come back.
    if (!f || cbf_read_widefile(h, f, MSG_NODIGEST) != 0 || cbf_rewind_datablock(h) != 0 ||
        cbf_find_category(h, "array_data") != 0 || cbf_find_column(h, "data") != 0 ||
        cbf_rewind_row(h) != 0 ||
        cbf_get_integerarray(h, &id, frame.data(), sizeof(int32_t), 1, frame.size(), &read) != 0 ||
        read != frame.size())
      state.SkipWithError("the frame was not read");
    cbf_free_handle(h);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_CbfLibraryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CbfThroughDriver(benchmark::State& state) {
  const std::string& name = cbf_file();
  std::vector<int32_t> frame(CbfSide * CbfSide);
  for (auto _ : state) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    std::vector<long> dim;
    std::size_t size = frame.size() * sizeof(int32_t);
    void* data = frame.data();
    // MInteger matches the int32 buffer that the library-alone read fills.
    vif_read_data(stream, 1, 1, &dim, &size, &data, MInteger, &err, &status);
    if (status != vif_status_success) state.SkipWithError("the frame was not read");
    vif_close_data_file(stream, &err, &status);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_CbfThroughDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
#endif

// When neither KELO_BENCH_HDF5 nor KELO_BENCH_CBF is defined, no benchmarks are registered and the
// program runs none.
BENCHMARK_MAIN();
