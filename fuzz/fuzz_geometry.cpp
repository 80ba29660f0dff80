// Raster orientation texts and the geometry record: an orientation of n axes
// given as raster number or axis list, its inversion, products and
// normalisation of a small array; the texts of a geometry record as the
// image layer hands them over, its transformation to another orientation and
// the reordering of the image with it.
//
// Input: one byte (n = byte % 10 axes), four bytes of an orientation number,
// one byte of flags (bit 0: rot), the orientation text up to a NUL, then the
// record's texts separated by blanks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "raster.hpp"
#include "sx.hpp"

namespace {

constexpr std::size_t Pixels = 4096;

void orientation(long n, const std::string& text) {
  int err = 0;
  const char* tail = nullptr;
  raster_str2number(n, text.c_str(), &tail, &err);
  long buffer[4];
  raster_str2order(buffer, 4, n, text.c_str(), &tail, &err);
  const std::vector<long> order = raster_str2order(n, text.c_str(), &tail, &err);
  if (order.empty()) return;
  raster_order2number(order.data());
  raster_order2str(order.data(), &err);
  const std::vector<long> inverse = raster_order_inversion(order.data());
  if (!inverse.empty()) raster_order_multiplication(order.data(), inverse.data());
  raster_order2matrix(order.data());
  raster_order_determinante(order.data());
  // A small array of 2 ... 3 pixels per axis brought into the normal orientation.
  std::vector<long> dim(order.size());
  dim[0] = order[0];
  std::size_t items = 1;
  for (long k = 1; k <= order[0]; ++k) {
    dim[k] = 2 + k % 2;
    items *= static_cast<std::size_t>(dim[k]);
  }
  std::vector<float> src(items, 1.0f), dest(items);
  for (std::size_t k = 0; k < items; ++k)
    src[k] = static_cast<float>(k);
  raster_order_normalization(dest.data(), src.data(), dim.data(), order.data(), sizeof(float),
                             &err);
}

void geometry(const std::string& text, long ori, int rot) {
  std::vector<std::string> words;
  for (std::size_t pos = 0; words.size() < 40;) {
    pos = text.find_first_not_of(" \t\n", pos);
    if (pos == std::string::npos) break;
    const std::size_t end = text.find_first_of(" \t\n", pos);
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  int err = 0;
  SXParams params;
  if (!sx_rd_params(&params, argv.data(), &err)) return;
  static FILE* devnull = std::fopen("/dev/null", "w");
  sx_pr_params_line(devnull, &params, 1);
  SXParams out;
  if (!sx_tf_params(&out, &params, ori, rot, &err)) return;
  sx_pr_params(devnull, &out);
  static std::vector<float> data(Pixels), variance(Pixels), data_out(Pixels), variance_out(Pixels);
  sx_tf_img(&out, data_out.data(), variance_out.data(), Pixels, &params, data.data(),
            variance.data(), sizeof(float), ori, rot, &err);
  sx_tf_img(&out, data.data(), nullptr, Pixels, &params, data.data(), nullptr, sizeof(float), ori,
            rot, &err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const long n = in.byte() % 10;
  const long number = in.number();
  const int flags = in.byte();
  const std::string text = in.text();
  orientation(n, text);
  raster_number2order(n, number);
  raster_inversion(number);
  raster_multiplication(number, number / 2 + 1);
  geometry(in.rest(), number % 20, flags & 1);
  return 0;
}
