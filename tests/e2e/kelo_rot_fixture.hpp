// The fixture of the end-to-end runs of kelo_rot: input sequences written
// with the vif library, and readers of what the program wrote.
#pragma once

#include "e2e/program_fixture.hpp"
#include "vifio.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Default side length; with it, pixel_value gives each pixel of each image its own value.
constexpr long N = 8; // input images are N x N
// Written as the "Dummy" header key and into one pixel of each input image; is_dummy compares
// against it with a tolerance of 0.1.
constexpr float Dummy = -1.0f;

struct Image {
  std::vector<long> dim;
  std::vector<float> data;
};

// Example: image 2, i1 = 3, i2 = 1 gives 200 + 10 + 3 + 1 = 214; the +1 keeps every value
// positive, so no pixel equals Dummy by accident.
float pixel_value(long image, long i1, long i2) {
  return float(100 * image + 10 * i2 + i1 + 1);
}

class KeloRot : public ProgramTest {
protected:
  void TearDown() override {
    // Frees what the vif library still holds before the base teardown runs.
    vif_free_all();
    ProgramTest::TearDown();
  }

  // Starts the program in the directory without waiting for it; its output
  // goes to <tag>.out and <tag>.err.
  pid_t spawn(const std::string& words, const std::string& tag) {
    // The exec makes the shell replace itself, so the returned pid is the program's own and a
    // signal sent with kill reaches the program rather than a shell.
    const std::string command = "cd '" + dir.string() + "' && exec '" KELO_ROT_PATH "' " + words +
                                " </dev/null >" + tag + ".out 2>" + tag + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit ends the forked copy of the test without running exit
      // handlers or destructors inherited from the parent.
      _exit(127);
    }
    // Returns -1 if fork failed; otherwise the caller must reap the child with waitpid.
    return pid;
  }

  // Images 1 to count of N x N distinct values, a dummy pixel in each, and
  // the geometry a rotation about the centre needs.
  void write_input(const std::string& name, int count = 3, long size = N) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "new", &err, &status);
    ASSERT_EQ(status, 0) << err;
    for (long n = 1; n <= count; ++n) {
      std::vector<float> data(size * size);
      for (long i2 = 0; i2 < size; ++i2)
        for (long i1 = 0; i1 < size; ++i1)
          data[i1 + i2 * size] = pixel_value(n, i1, i2);
      // Index size + 1 is pixel i1 = 1, i2 = 1 (index 9 for N = 8), so each image has exactly one
      // masked pixel.
      data[size + 1] = Dummy;
      const struct {
        const char* key;
        float value;
      } keys[] = {{"Dummy", Dummy},         {"Offset_1", 0},          {"Offset_2", 0},
                  {"Center_1", size / 2.f}, {"Center_2", size / 2.f}, {"PSize_1", 1e-4f},
                  {"PSize_2", 1e-4f},       {"SampleDistance", 0.1f}, {"WaveLength", 1e-10f}};
      for (const auto& k : keys) {
        vif_write_header_float(stream, n, 1, k.key, k.value, &err, &status);
        ASSERT_EQ(status, 0) << k.key;
      }
      // The first entry is the number of dimensions; read_image takes the sizes from entries 1 and
      // 2.
      const long dim[3] = {2, size, size};
      vif_write_data(stream, n, 1, dim, data.data(), 9, &err, &status);
      ASSERT_EQ(status, 0) << err;
    }
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
  }

  // Failures are recorded with EXPECT rather than ASSERT, so the caller still gets an Image, with
  // empty data, and can check its size.
  Image read_image(const std::string& name, long number, int memory = 1) {
    Image image;
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    EXPECT_EQ(status, 0) << name;
    if (status) return image;
    size_t size = 0;
    void* data = nullptr;
    vif_read_data(stream, number, memory, &image.dim, &size, &data, 9, &err, &status);
    EXPECT_EQ(status, 0) << "image " << number;
    // Copies dim[1] * dim[2] floats, for example 64 for an 8 x 8 image.
    if (status == 0 && image.dim.size() >= 3) {
      const float* values = static_cast<const float*>(data);
      image.data.assign(values, values + image.dim[1] * image.dim[2]);
    }
    vif_close_data_file(stream, &err, &status);
    return image;
  }

  std::string header_line(const std::string& name, long number, const char* key) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    // Stays "(missing)" when the file cannot be opened.
    char value[1024] = "(missing)";
    if (status == 0) {
      vif_read_header_line(stream, number, 1, key, value, &err, &status);
      vif_close_data_file(stream, &err, &status);
    }
    return value;
  }

  int test_image(const std::string& name, long number) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    // -1 tells an unopenable file apart from the header test's own result.
    if (status) return -1;
    const int found = vif_test_header(stream, number, 1, &err, &status);
    vif_close_data_file(stream, &err, &status);
    return found;
  }

  static long count(const std::string& text, const std::string& word) {
    long n = 0;
    // Restarting the search at at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++n;
    return n;
  }
};

// maybe_unused because not every file that includes this header calls it.
[[maybe_unused]] bool is_dummy(float v) {
  return std::fabs(v - Dummy) <= 0.1f;
}

} // namespace
