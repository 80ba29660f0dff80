// Writes a sequence of float images for the sequence benchmark:
//   bench_sequence_files FILE IMAGES DIM
// Each image is DIM x DIM floats with rings about the centre and a few dummy
// pixels, with the header values a rotation about the centre needs.
#include "vifio.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE IMAGES DIM\n", argv[0]);
    return 2;
  }
  const long images = std::atol(argv[2]), dim = std::atol(argv[3]);
  if (images < 1 || dim < 2 || dim > 65536) return 2;
  int err = 0, status = 0;
  const int stream = vif_open_data_file(argv[1], "new", &err, &status);
  if (status) return 1;
  std::vector<float> data(size_t(dim) * size_t(dim));
  const float c = dim / 2.0f;
  for (long n = 1; n <= images; ++n) {
    for (long i2 = 0; i2 < dim; ++i2)
      for (long i1 = 0; i1 < dim; ++i1) {
        const float r = std::hypot(i1 + 0.5f - c, i2 + 0.5f - c);
        data[i1 + i2 * dim] = 100.0f + 50.0f * std::cos(r * 0.05f + n);
      }
    for (long i = 0; i < dim * dim; i += 97)
      data[i] = -1.0f;
    const struct {
      const char* key;
      float value;
    } keys[] = {{"Dummy", -1.0f},   {"Offset_1", 0},          {"Offset_2", 0},
                {"Center_1", c},    {"Center_2", c},          {"PSize_1", 1e-4f},
                {"PSize_2", 1e-4f}, {"SampleDistance", 0.1f}, {"WaveLength", 1e-10f}};
    for (const auto& k : keys)
      vif_write_header_float(stream, n, 1, k.key, k.value, &err, &status);
    const long d[3] = {2, dim, dim};
    vif_write_data(stream, n, 1, d, data.data(), 9, &err, &status);
    if (status) return 1;
  }
  vif_close_data_file(stream, &err, &status);
  return status ? 1 : 0;
}
