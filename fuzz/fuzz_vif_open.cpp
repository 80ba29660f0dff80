// Opens the fuzzer's bytes as an image file and reads every block it finds:
// the header values, the dimensions, the array as floats and in its stored
// form, and the history lines.
//
// Input: one selector byte, then the file.
//   selector & 3: 0 a VIF file "in.vif", 1 gzip-compressed "in.vif.gz",
//                 2 a BSL header "in.bsl" with a binary file (see below),
//                 3 zlib-compressed "in.vif.Z";
//   selector & 4: BSL input forced to HighByteFirst;
//   selector & 8: a listing of the headers (vif_dump) to /dev/null.
// BSL: two bytes (little endian) give the length of the header text; the
// rest is the binary file "bsl.bin" in the same directory.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.hpp"
#include "vifio.hpp"
#include "vifio_history.hpp"
#include "vifio_internal.hpp"

namespace {

// Blocks read per chain: enough for every framing, bounded for speed.
constexpr std::size_t MaxBlocksPerChain = 64;
constexpr int MaxMemory = 9;

// The memory number whose chain key is key, or no value.
bool memory_of_chain(Data_File* file, const std::string& key, long& memnum) {
  for (long m = -MaxMemory; m <= MaxMemory; ++m)
    if (find_chainkey(file, m) == key) {
      memnum = m;
      return true;
    }
  return false;
}

void read_block(int stream, long number, int memory, FILE* devnull) {
  int err = 0, status = 0;
  if (!vif_test_header(stream, number, memory, &err, &status)) return;
  vif_read_header(stream, number, memory, "fuzz", &err, &status);
  const char* key = nullptr;
  const char* value = nullptr;
  for (vif_first_header_element("fuzz", &key, &value, &err, &status); key;
       vif_next_header_element("fuzz", &key, &value, &err, &status)) {
    long lvalue = 0;
    float fvalue = 0.0f;
    vif_read_header_long(stream, number, memory, key, &lvalue, &err, &status);
    vif_read_header_float(stream, number, memory, key, &fvalue, &err, &status);
  }
  vif_print_header(devnull, "fuzz", 1, 1);
  vif_free_header("fuzz");

  char line[VifMaxLinLen + 1];
  vif_read_header_line(stream, number, memory, "Title", line, &err, &status);
  vif_read_header_history(stream, number, memory, "fuzz", &err, &status);

  std::vector<long> dim;
  std::size_t size = 0;
  vif_read_data_dimension(stream, number, memory, &dim, &size, &err, &status);
  if (status != 0) return;

  dim.clear();
  void* data = nullptr;
  size = 0;
  vif_read_data(stream, number, memory, &dim, &size, &data, 9, &err, &status);

  dim.clear();
  data = nullptr;
  size = 0;
  long datatype = 0, valueoffset = 0, byteorder = 0, raster = 0;
  vif_read_data_raw(stream, number, memory, &dim, &size, &data, &datatype, &valueoffset, &byteorder,
                    &raster, &err, &status);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vif_history_new("fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const std::uint8_t selector = in.byte();
  static const char* const names[] = {"in.vif", "in.vif.gz", "in.bsl", "in.vif.Z"};
  const std::string name = fuzz::scratch_path(names[selector & 3]);
  const std::string binary = fuzz::scratch_path("bsl.bin");
  std::remove(binary.c_str());
  if ((selector & 3) == 2) {
    std::size_t header_len = in.byte();
    header_len |= static_cast<std::size_t>(in.byte()) << 8;
    const std::string header = in.text_of(header_len);
    fuzz::write_file(name, reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    fuzz::write_file(binary, in.data(), in.size());
  } else {
    fuzz::write_file(name, in.data(), in.size());
  }
  vif_set_bsl_input_byteorder(selector & 4 ? 2 : 0);

  static FILE* devnull = std::fopen("/dev/null", "w");
  int err = 0, status = 0;
  const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  if (status != 0 || stream < 0) return 0;
  if (selector & 8) vif_dump(devnull, stream, 1, nullptr, nullptr, nullptr);

  // Every chain with a memory number, every block of it (up to the bound).
  std::vector<std::pair<long, long>> blocks;
  Data_File* file = vif_file(stream);
  for (const auto& [chainkey, chain] : file->ChainList) {
    long memory = 0;
    if (!memory_of_chain(file, chainkey, memory)) continue;
    std::size_t count = 0;
    for (const auto& [blockkey, block] : chain.BlockList) {
      if (++count > MaxBlocksPerChain) break;
      char* end = nullptr;
      const long number = std::strtol(blockkey.c_str(), &end, 10);
      if (memory == 0 || (end != blockkey.c_str() && !*end)) blocks.emplace_back(memory, number);
    }
  }
  long minimum = 0, maximum = 0;
  vif_search_minmax_number(stream, 1, &minimum, &maximum, &err, &status);
  for (const auto& [memory, number] : blocks)
    read_block(stream, number, static_cast<int>(memory), devnull);

  vif_close_data_file(stream, &err, &status);
  return 0;
}
