// kelo_rot over a 100-frame NeXus master file (an Eiger-style master whose
// NXdata links to two data files of 50 frames each, 512 x 512 16-bit counts,
// bitshuffle/LZ4-compressed when HDF5 has the plugin, else deflate) against
// the same frames in a VIF file, each run rotating all frames by 30 degrees
// into a new VIF file. Counters (seconds, best of the iterations):
//   vif_s          the run over the VIF file;
//   nexus_s        the run over the master file;
//   decompress_s   reading the 100 frames with libhdf5 alone;
//   vs_vif_plus_decompress  nexus_s / (vif_s + decompress_s); target about 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vifio.hpp"
#include "vifio_types.hpp"

#ifdef KELO_BENCH_HDF5
#include <hdf5.h>

extern char** environ;

namespace {

constexpr hsize_t Side = 512;
constexpr int Frames = 100;
constexpr H5Z_filter_t Bitshuffle = 32008;

std::vector<uint16_t> frame(int k) {
  std::vector<uint16_t> counts(Side * Side);
  std::mt19937 random(static_cast<unsigned>(k) + 1);
  std::poisson_distribution<int> photons(3.0);
  for (auto& c : counts)
    c = static_cast<uint16_t>(photons(random));
  return counts;
}

// Writes frames [first, first + count) into name:/entry/data/data.
void write_data_file(const std::string& name, int first, int count) {
  hid_t file = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  hsize_t dims[3] = {static_cast<hsize_t>(count), Side, Side}, chunk[3] = {1, Side, Side};
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(create, 3, chunk);
  if (H5Zfilter_avail(Bitshuffle) > 0) {
    const unsigned values[2] = {0, 2};
    H5Pset_filter(create, Bitshuffle, H5Z_FLAG_MANDATORY, 2, values);
  } else {
    H5Pset_deflate(create, 4);
  }
  hid_t data =
      H5Dcreate2(file, "/entry/data/data", H5T_STD_U16LE, space, lcpl, create, H5P_DEFAULT);
  hsize_t one[3] = {1, Side, Side};
  hid_t memory = H5Screate_simple(2, one + 1, nullptr);
  for (int k = 0; k < count; ++k) {
    const std::vector<uint16_t> counts = frame(first + k);
    hsize_t start[3] = {static_cast<hsize_t>(k), 0, 0};
    hid_t selected = H5Dget_space(data);
    H5Sselect_hyperslab(selected, H5S_SELECT_SET, start, nullptr, one, nullptr);
    H5Dwrite(data, H5T_NATIVE_UINT16, memory, selected, H5P_DEFAULT, counts.data());
    H5Sclose(selected);
  }
  H5Sclose(memory);
  H5Dclose(data);
  H5Pclose(create);
  H5Sclose(space);
  H5Pclose(lcpl);
  H5Fclose(file);
}

void text_attribute(hid_t object, const char* name, const char* value) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, std::char_traits<char>::length(value));
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, value);
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

// The master file, its two data files and in.vif with the same frames.
const std::string& files() {
  static const std::string dir = [] {
    const std::string d = bench_temp_dir();
    write_data_file(d + "/scan_data_000001.h5", 0, Frames / 2);
    write_data_file(d + "/scan_data_000002.h5", Frames / 2, Frames / 2);
    hid_t file =
        H5Fcreate((d + "/scan_master.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    text_attribute(entry, "NX_class", "NXentry");
    hid_t data = H5Gcreate2(entry, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    text_attribute(data, "NX_class", "NXdata");
    H5Lcreate_external("scan_data_000001.h5", "/entry/data/data", data, "data_000001", H5P_DEFAULT,
                       H5P_DEFAULT);
    H5Lcreate_external("scan_data_000002.h5", "/entry/data/data", data, "data_000002", H5P_DEFAULT,
                       H5P_DEFAULT);
    H5Gclose(data);
    H5Gclose(entry);
    H5Fclose(file);
    int err = 0, status = 0;
    const int stream = vif_open_data_file((d + "/in.vif").c_str(), "new", &err, &status);
    const long dim[3] = {2, static_cast<long>(Side), static_cast<long>(Side)};
    for (int k = 0; k < Frames; ++k) {
      const std::vector<uint16_t> counts = frame(k);
      vif_write_data(stream, k + 1, 1, dim, counts.data(), MUnsignedShort, &err, &status);
    }
    vif_close_data_file(stream, &err, &status);
    return d;
  }();
  return dir;
}

// Seconds of one kelo_rot run over all frames of input into a new out.vif; -1 on failure.
double rotate(const std::string& input) {
  const std::string& dir = files();
  std::vector<std::string> words{KELO_ROT_PATH,
                                 "-omod",
                                 "n",
                                 dir + "/" + input,
                                 dir + "/out.vif",
                                 "1",
                                 std::to_string(Frames),
                                 "1",
                                 "=",
                                 "=",
                                 "=",
                                 "30_deg"};
  return run_program(words, environment_words(), dir + "/out.vif").seconds;
}

// Seconds to read every frame of the master file with libhdf5 alone.
double decompress() {
  const std::string master = files() + "/scan_master.h5";
  std::vector<uint16_t> counts(Side * Side);
  const auto start = std::chrono::steady_clock::now();
  hid_t file = H5Fopen(master.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  for (const char* name : {"/entry/data/data_000001", "/entry/data/data_000002"}) {
    hid_t data = H5Dopen2(file, name, H5P_DEFAULT);
    hsize_t one[3] = {1, Side, Side};
    hid_t memory = H5Screate_simple(2, one + 1, nullptr);
    for (int k = 0; k < Frames / 2; ++k) {
      hsize_t start_at[3] = {static_cast<hsize_t>(k), 0, 0};
      hid_t selected = H5Dget_space(data);
      H5Sselect_hyperslab(selected, H5S_SELECT_SET, start_at, nullptr, one, nullptr);
      H5Dread(data, H5T_NATIVE_UINT16, memory, selected, H5P_DEFAULT, counts.data());
      H5Sclose(selected);
      benchmark::DoNotOptimize(counts.data());
    }
    H5Sclose(memory);
    H5Dclose(data);
  }
  H5Fclose(file);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KeloRotNexusMasterVsVif(benchmark::State& state) {
  files();
  double vif = 1e9, nexus = 1e9, library = 1e9;
  for (auto _ : state) {
    const double v = rotate("in.vif"), n = rotate("scan_master.h5"), d = decompress();
    if (v < 0 || n < 0) {
      state.SkipWithError("kelo_rot failed");
      break;
    }
    vif = std::min(vif, v);
    nexus = std::min(nexus, n);
    library = std::min(library, d);
    state.SetIterationTime(n);
  }
  state.counters["vif_s"] = vif;
  state.counters["nexus_s"] = nexus;
  state.counters["decompress_s"] = library;
  state.counters["vs_vif_plus_decompress"] = nexus / (vif + library);
}
BENCHMARK(BM_KeloRotNexusMasterVsVif)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
#endif

BENCHMARK_MAIN();
