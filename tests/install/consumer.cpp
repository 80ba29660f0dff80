// A program built against the installed libraries: writes a 3 x 2 image to a
// VIF file, reads it back and rotates it by 0 (a copy).
#include "keloaffine.hpp"
#include "vifio.hpp"
#include <cstdio>
#include <vector>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int err = 0, status = 0;
  const long dim[] = {2, 3, 2};
  const std::vector<float> image = {1, 2, 3, 4, 5, 6};
  int stream = vif_open_data_file(argv[1], "new", &err, &status);
  vif_write_data(stream, 1, 1, dim, image.data(), 9, &err, &status);
  vif_close_data_file(stream, &err, &status);
  if (status) return 1;
  std::vector<long> rdim;
  std::vector<float> back(6), out(6);
  void* data = back.data();
  std::size_t size = back.size() * sizeof(float);
  stream = vif_open_data_file(argv[1], "read", &err, &status);
  vif_read_data(stream, 1, 1, &rdim, &size, &data, 9, &err, &status);
  if (status || data != back.data()) return 1;
  vif_close_data_file(stream, &err, &status);
  double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  AffineFloat2d(back.data(), nullptr, 3, 2, 0, 0.1f, out.data(), nullptr, 3, 2, -1, 0.1f, t, 1, 1,
                &status);
  std::printf("%ld x %ld: %g %g %g %g %g %g\n", rdim[1], rdim[2], out[0], out[1], out[2], out[3],
              out[4], out[5]);
  return status == 0 && out == image ? 0 : 1;
}
