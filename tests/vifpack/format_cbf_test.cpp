// CBF files written with libcbf read through the CBF driver: pixels, the
// geometry of the mini-header in SI units, negative counts as dummies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format_driver.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"
#include "vifpack/vifio_test_util.hpp"

#ifdef KELO_TEST_CBF
#include <cbf.h>

namespace {

// The lengths are in mm, Å and m, and the tests expect SI values after reading: 190.5 mm becomes
// 0.1905 and 1.0332 Å becomes 1.0332e-10. Each line ends with "\r\n".
constexpr const char* MiniHeader = "# Detector: PILATUS 6M, S/N 60-0100\r\n"
                                   "# Pixel_size 172e-6 m x 172e-6 m\r\n"
                                   "# Exposure_time 0.097 s\r\n"
                                   "# Wavelength 1.0332 A\r\n"
                                   "# Detector_distance 190.5 mm\r\n"
                                   "# Beam_xy (1231.50, 1263.25) pixels\r\n";

// Writes one data block per frame, byte-offset compressed, in a CBF file.
template <typename T>
void write_cbf(const std::string& name, const std::vector<std::vector<T>>& frames, long dim1,
               long dim2, const char* contents) {
  // A failed ASSERT here only returns from this helper; the fatal failure is still recorded for
  // the test.
  cbf_handle h = nullptr;
  ASSERT_EQ(cbf_make_handle(&h), 0);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Frame k + 1 goes into block image_<k+1>, and frames are read back by those numbers 1, 2 and
    // so on.
    const std::string block = "image_" + std::to_string(k + 1);
    std::vector<T> data = frames[k];
    ASSERT_EQ(cbf_new_datablock(h, block.c_str()), 0);
    ASSERT_EQ(cbf_new_category(h, "array_data"), 0);
    ASSERT_EQ(cbf_new_column(h, "header_convention"), 0);
    ASSERT_EQ(cbf_set_value(h, "PILATUS_1.2"), 0);
    ASSERT_EQ(cbf_new_column(h, "header_contents"), 0);
    ASSERT_EQ(cbf_set_value(h, contents), 0);
    ASSERT_EQ(cbf_new_column(h, "data"), 0);
    // The signedness flag follows T. dim1 is the fast dimension, so it comes back as dim[1] and
    // dim2 as dim[2].
    ASSERT_EQ(cbf_set_integerarray_wdims_fs(h, CBF_BYTE_OFFSET, 1, data.data(), sizeof(T),
                                            std::is_signed_v<T> ? 1 : 0, data.size(),
                                            "little_endian", dim1, dim2, 0, 0),
              0);
  }
  FILE* f = std::fopen(name.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // libcbf closes the stream.
  ASSERT_EQ(cbf_write_file(h, f, 1, CBF, MSG_DIGEST | MIME_HEADERS, 0), 0);
  cbf_free_handle(h);
}

// An absent key or a failed read becomes "<missing>", so absence can be compared like any value.
std::string header_string(int stream, long number, const char* key) {
  const char* value = nullptr;
  int err = 0, status = 0;
  if (!vif_read_header_string(stream, number, 1, key, &value, &err, &status) || !value)
    return "<missing>";
  return value;
}

double header_double(int stream, long number, const char* key) {
  // A "<missing>" value parses as 0, which fails the geometry checks.
  return std::strtod(header_string(stream, number, key).c_str(), nullptr);
}

// Any failure, or fewer than three dim entries, gives an empty vector, so the callers' size checks
// catch it.
std::vector<float> read_floats(int stream, long number, std::vector<long>& dim) {
  void* data = nullptr;
  std::size_t size = 0;
  int err = 0, status = 0;
  dim.clear();
  vif_read_data(stream, number, 1, &dim, &size, &data, MFloat, &err, &status);
  if (status != vif_status_success || !data || dim.size() < 3) return {};
  const auto* p = static_cast<const float*>(data);
  return {p, p + dim[1] * dim[2]};
}

class CbfRead : public VifTempDir {
protected:
  void TearDown() override {
    // Driver state is released before the temporary directory is removed.
    vif_free_data_file();
    VifTempDir::TearDown();
  }
};

TEST_F(CbfRead, FramesGeometryAndGapsAsWritten) {
  const long d1 = 7, d2 = 5;
  std::vector<std::vector<int32_t>> frames(2, std::vector<int32_t>(d1 * d2));
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < frames[k].size(); ++i)
      frames[k][i] = static_cast<int32_t>(i * i * 997 + k * 100000); // large steps: long codes
  // Both negative values are expected to read back as -1, the Dummy value.
  frames[0][3] = -1;                                                 // a gap
  frames[1][8] = -2;                                                 // a bad pixel
  const std::string name = path("frames.cbf");
  write_cbf(name, frames, d1, d2, MiniHeader);

  int err = 0, status = 0;
  const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  ASSERT_GE(stream, 0) << err;
  for (long k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    std::vector<long> dim;
    const std::vector<float> values = read_floats(stream, k, dim);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(d1 * d2));
    EXPECT_EQ(dim[1], d1);
    EXPECT_EQ(dim[2], d2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int32_t v = frames[k - 1][i];
      // The largest count, 34·34·997 + 100000 = 1252532, is below 2^24, so every count converts to
      // float exactly.
      EXPECT_EQ(values[i], v < 0 ? -1.0f : static_cast<float>(v)) << i;
    }
    EXPECT_EQ(header_string(stream, k, "DataType"), "SignedInteger");
    EXPECT_EQ(header_string(stream, k, "Dummy"), "-1");
    EXPECT_DOUBLE_EQ(header_double(stream, k, "PSize_1"), 172e-6);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "PSize_2"), 172e-6);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "ExposureTime"), 0.097);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "WaveLength"), 1.0332e-10);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "SampleDistance"), 0.1905);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "Center_1"), 1231.5);
    EXPECT_DOUBLE_EQ(header_double(stream, k, "Center_2"), 1263.25);
  }
  long low = 0, high = 0;
  // The frame-number search returns 1 and finds 2 as the highest number, one per written block.
  EXPECT_EQ(vif_search_minmax_number(stream, 1, &low, &high, &err, &status), 1);
  EXPECT_EQ(high, 2);
  vif_close_data_file(stream, &err, &status);
  EXPECT_EQ(status, vif_status_success);
}

TEST_F(CbfRead, UnsignedFramesHaveNoDummyAndNoHeaderLeavesNoKeys) {
  const long d1 = 4, d2 = 3;
  std::vector<std::vector<uint16_t>> frames(1, std::vector<uint16_t>(d1 * d2));
  for (std::size_t i = 0; i < frames[0].size(); ++i)
    frames[0][i] = static_cast<uint16_t>(65535 - i * 4000);
  const std::string name = path("u16.cbf");
  write_cbf(name, frames, d1, d2, "no mini-header here");
  int err = 0, status = 0;
  const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  ASSERT_GE(stream, 0) << err;
  std::vector<long> dim;
  const std::vector<float> values = read_floats(stream, 1, dim);
  ASSERT_EQ(values.size(), frames[0].size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i], static_cast<float>(frames[0][i]));
  EXPECT_EQ(header_string(stream, 1, "DataType"), "UnsignedShort");
  // Unsigned data gets no Dummy key, and text that is not a mini-header adds no geometry keys.
  EXPECT_EQ(header_string(stream, 1, "Dummy"), "<missing>");
  EXPECT_EQ(header_string(stream, 1, "PSize_1"), "<missing>");
  vif_close_data_file(stream, &err, &status);
}

TEST_F(CbfRead, TruncatedFileFailsWithoutCrash) {
  std::vector<std::vector<int32_t>> frames(1, std::vector<int32_t>(64 * 64, 5));
  const std::string name = path("cut.cbf");
  write_cbf(name, frames, 64, 64, MiniHeader);
  const std::string whole = slurp(name);
  // The file is cut to a third of its size and then to all but its last 40 bytes.
  for (std::size_t keep : {whole.size() / 3, whole.size() - 40}) {
    SCOPED_TRACE(keep);
    spit(name, whole.substr(0, keep));
    int err = 0, status = 0;
    // stderr is captured so the check can require that the messages name the file.
    testing::internal::CaptureStderr();
    const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    bool read = false;
    if (stream >= 0) {
      std::vector<long> dim;
      read = read_floats(stream, 1, dim).size() == 64u * 64u;
      vif_close_data_file(stream, &err, &status);
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    // Either the open fails or the read fails to return a whole frame; both are accepted.
    EXPECT_FALSE(read);
    EXPECT_NE(messages.find("cut.cbf"), std::string::npos) << messages;
  }
}

} // namespace
#endif
