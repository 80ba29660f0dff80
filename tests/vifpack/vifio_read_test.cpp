// Reading header values: existence, number ranges, strings, lines, long and
// float expressions, the general block as fallback, and the errors of each.
#include <string>
#include <vector>

#include "cmpr.hpp"
#include "vifio.hpp"
#include "vifio_test_util.hpp"
#include "workers.hpp"

namespace {

class VifReadHeader : public VifTempDir {
protected:
  void TearDown() override {
    // Frees every stream and turns the general-block fallback off, which some tests here turn on.
    vif_free_all();
    vif_general_block(0);
    VifTempDir::TearDown();
  }
  int open(const std::string& name, const char* mode) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(path(name).c_str(), mode, &err, &status);
    EXPECT_EQ(status, 0) << name << " " << mode;
    return stream;
  }
  void close(int stream) {
    int err = 0, status = 0;
    vif_close_data_file(stream, &err, &status);
    EXPECT_EQ(status, 0);
  }
  void put(int stream, long number, int memnum, const char* key, const char* value) {
    int err = 0, status = 0;
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed write.
    ASSERT_EQ(vif_write_header_string(stream, number, memnum, key, value, &err, &status), 1) << key;
  }
};

// Values are stored as text, and the long and float readers evaluate expressions: 2*50 reads as
// 100 and 1/4 as 0.25.
TEST_F(VifReadHeader, ValuesRoundTripAsStringsLinesLongsAndFloats) {
  int s = open("a.vif", "new");
  put(s, 1, 1, "Title", "test image; {braces} \\ and more");
  put(s, 1, 1, "Dim_1", "2*50");
  put(s, 1, 1, "Quarter", "1/4");
  put(s, 1, 1, "Bad", "abc");
  put(s, 1, 1, "Long", std::string(1500, 'x').c_str());
  close(s);

  s = open("a.vif", "read");
  // err and status start at -5, so the check after a good read shows that status was reset to 0.
  int err = -5, status = -5;
  const char* text = nullptr;
  EXPECT_EQ(vif_read_header_string(s, 1, 1, "title", &text, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(text, "test image; {braces} \\ and more");

  long n = 0;
  EXPECT_EQ(vif_read_header_long(s, 1, 1, "Dim_1", &n, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 100);

  float f = 0;
  EXPECT_EQ(vif_read_header_float(s, 1, 1, "Quarter", &f, &err, &status), 1);
  EXPECT_EQ(f, 0.25f);

  std::vector<char> line(2049, '#');
  EXPECT_EQ(vif_read_header_line(s, 1, 1, "Long", line.data(), &err, &status), 1);
  // The 1500-character value comes back cut to VifMaxLinLen characters.
  EXPECT_EQ(std::string(line.data()), std::string(VifMaxLinLen, 'x'));

  // A value that does not convert: result 1, status failure.
  n = 7;
  EXPECT_EQ(vif_read_header_long(s, 1, 1, "Bad", &n, &err, &status), 1);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(err, NumberConversionFailed);
  // A failed conversion leaves the output at its old value 7.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(vif_read_header_float(s, 1, 1, "Bad", &f, &err, &status), 1);
  EXPECT_EQ(err, NumberConversionFailed);
  close(s);
}

TEST_F(VifReadHeader, MissingImagesKeysAndStreams) {
  int s = open("a.vif", "new");
  put(s, 1, 1, "Title", "x");
  close(s);
  s = open("a.vif", "read");

  struct Case {
    int stream;
    long number;
    const char* key;
    int result;
    int err;
  };
  // A missing key or image returns 0. An unknown stream number such as 20 or -1 returns 1 with
  // InvalidStream, and s + 1, which has no file open, returns 1 with NoFileOpen. Every case sets
  // status to vif_status_error.
  const Case cases[] = {
      {s, 1, "NoSuchKey", 0, CouldNotFindSymbol}, {s, 2, "Title", 0, CouldNotFindHeader},
      {20, 1, "Title", 1, InvalidStream},         {-1, 1, "Title", 1, InvalidStream},
      {s + 1, 1, "Title", 1, NoFileOpen},
  };
  for (const Case& c : cases) {
    int err = 0, status = 0;
    const char* text = "unchanged";
    EXPECT_EQ(vif_read_header_string(c.stream, c.number, 1, c.key, &text, &err, &status), c.result)
        << c.stream << " " << c.number << " " << c.key;
    EXPECT_EQ(status, vif_status_error);
    EXPECT_EQ(err, c.err);
  }
  // The file stays usable.
  int err = 0, status = 0;
  const char* text = nullptr;
  EXPECT_EQ(vif_read_header_string(s, 1, 1, "Title", &text, &err, &status), 1);
  EXPECT_STREQ(text, "x");
  close(s);
}

TEST_F(VifReadHeader, GeneralBlockValuesApplyToBlocksWithoutTheKey) {
  vif_general_block(1);
  int s = open("g.vif", "new");
  // Image 0 with memnum 0 is the general block. Its values answer reads of any image lacking the
  // key, while an image's own key wins: image 1 reads own, image 2 reads general.
  put(s, 0, 0, "Dummy", "-1");
  put(s, 0, 0, "Title", "general");
  put(s, 1, 1, "Title", "own");
  put(s, 2, 1, "Center_1", "5");
  close(s);

  s = open("g.vif", "read");
  int err = 0, status = 0;
  const char* text = nullptr;
  EXPECT_EQ(vif_read_header_string(s, 1, 1, "Title", &text, &err, &status), 1);
  EXPECT_STREQ(text, "own");
  EXPECT_EQ(vif_read_header_string(s, 2, 1, "Title", &text, &err, &status), 1);
  EXPECT_STREQ(text, "general");
  float dummy = 0;
  EXPECT_EQ(vif_read_header_float(s, 2, 1, "Dummy", &dummy, &err, &status), 1);
  EXPECT_EQ(dummy, -1.0f);
  // Reserved keys are not taken from the general block.
  EXPECT_EQ(vif_read_header_string(s, 1, 1, KBlockBoundary, &text, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindSymbol);
  close(s);
}

TEST_F(VifReadHeader, ExistenceAndNumberRange) {
  int s = open("r.vif", "new");
  // Images 3, 10 and 7 exist with memnum 1; image 4 exists only with memnum -1.
  for (long number : {3L, 10L, 7L})
    put(s, number, 1, "Title", "x");
  put(s, 4, -1, "Title", "variance");
  close(s);

  s = open("r.vif", "read");
  int err = 0, status = -1;
  // 1 only when both the image and the memory number exist. An absent header still leaves status
  // 0, but an unknown stream sets InvalidStream.
  EXPECT_EQ(vif_test_header(s, 10, 1, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vif_test_header(s, 4, 1, &err, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vif_test_header(s, 4, -1, &err, &status), 1);
  EXPECT_EQ(vif_test_header(25, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);

  long min = 0, max = 0;
  // Only memnum 1 counts, so image 4 is ignored and the range is 3 to 10.
  EXPECT_EQ(vif_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(min, 3);
  EXPECT_EQ(max, 10);
  EXPECT_EQ(vif_search_minmax_number(s, 2, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  // When nothing exists the bounds come back as -1 and -2, max below min.
  EXPECT_EQ(min, -1);
  EXPECT_EQ(max, -2);
  EXPECT_EQ(vif_search_minmax_number(s + 1, 1, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);

  // The next image number on the grid from, from + inc, from + 2 inc, ...
  const struct {
    long from, inc;
    int found;
    long next;
  } steps[] = {{3, 1, 1, 3},  {4, 1, 1, 7},  {4, 3, 1, 7},  {5, 3, 0, 0},  {11, 1, 0, 0},
               {9, -1, 1, 7}, {9, -2, 1, 7}, {6, -3, 1, 3}, {2, -1, 0, 0}, {-20, 10, 1, 10}};
  // From 4 with step 1 the candidates are 4, 5, 6, 7, and 7 is found; from 5 with step 3 they are
  // 5, 8, 11, with none present. A negative step walks down: from 9 with step -2 it tries 9, then
  // 7. From -20 with step 10 it reaches 10 by way of -10 and 0.
  for (const auto& step : steps) {
    long next = 0;
    EXPECT_EQ(vif_search_next_number(s, 1, step.from, step.inc, &next, &err, &status), step.found)
        << step.from << " " << step.inc;
    EXPECT_EQ(status, 0);
    if (step.found) {
      EXPECT_EQ(next, step.next) << step.from << " " << step.inc;
    }
  }
  // A step of 0 is an error.
  EXPECT_EQ(vif_search_next_number(s, 1, 3, 0, &min, &err, &status), 0);
  EXPECT_NE(status, 0);
  close(s);
}

TEST_F(VifReadHeader, NegativeImageNumbersAreOrderedNumerically) {
  int s = open("n.vif", "new");
  for (long number : {-2L, 12L, -10L, 3L})
    put(s, number, 1, "Title", "x");
  long min = 0, max = 0;
  int err = 0, status = 0;
  // The range is read while the file is still open from "new", and -10 sorts as the minimum and 12
  // as the maximum.
  EXPECT_EQ(vif_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, -10);
  EXPECT_EQ(max, 12);
  close(s);
}

} // namespace

// ---- Reading arrays ------------------------------------------------------------

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "raster.hpp"
#include "vifio_types.hpp"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A header section, padded with spaces to a multiple of boundary.
std::string header(const Keys& keys, std::size_t boundary = 1) {
  std::string h = "{\r\n";
  for (const auto& [k, v] : keys)
    h += k + " = " + v + " ;\r\n";
  // net includes the 4 characters of the closing \r\n}\n, so the padding brings the whole section
  // to a multiple: a net 100 with boundary 512 gets 412 spaces. Boundary 1 adds none.
  const std::size_t net = h.size() + 4;
  h += std::string((net + boundary - 1) / boundary * boundary - net, ' ');
  return h + "\r\n}\n";
}

template <typename T> std::string bytes_of(const std::vector<T>& values, bool swap = false) {
  // Copies the values in native byte order; with swap, each element's bytes are reversed to give
  // the other order.
  std::string b(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  if (swap)
    for (std::size_t i = 0; i < b.size(); i += sizeof(T))
      std::reverse(b.begin() + i, b.begin() + i + sizeof(T));
  return b;
}

class VifReadData : public VifTempDir {
protected:
  void TearDown() override {
    vif_free_all();
    vif_general_block(0);
    VifTempDir::TearDown();
  }
  int open(const std::string& name, const char* mode = "read") {
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), mode, &err, &status);
    EXPECT_EQ(status, 0) << name << " " << mode << " err " << err;
    return stream;
  }
  // A data block of a version 2.00 file, identified by its block ID, with
  // header and binary section aligned to 512 bytes.
  static std::string block(long number, Keys keys, const std::string& data) {
    // Rounds the data up to 512 bytes: 8 bytes of data give binlen 512, filled with spaces, and
    // empty data gives 0.
    const std::size_t binlen = (data.size() + 511) / 512 * 512;
    // Block ID and binary size go at the head of the keys, so each header names its image and its
    // section length.
    keys.insert(keys.begin(), {{"VIF_DataBlockID", std::to_string(number) + ".Image.Psd"},
                               {"VIF_BinarySize", std::to_string(binlen)}});
    return header(keys, 512) + data + std::string(binlen - data.size(), ' ');
  }
  // Reads image number of stream as floats; the error value, or 0.
  static int read_floats(int stream, long number, std::vector<float>& values,
                         std::vector<long>* pdim = nullptr) {
    int err = 0, status = 0;
    std::size_t size = 0;
    // data starts null, so the library allocates the array. The element count comes from the
    // dimension array that the read fills in, and pdim lets a caller preset the dimensions it
    // wants and see the result.
    void* data = nullptr;
    std::vector<long> dim;
    if (!pdim) pdim = &dim;
    vif_read_data(stream, number, 1, pdim, &size, &data, MFloat, &err, &status);
    if (status != 0) return err;
    const long n = vif_dim_product(pdim->data());
    values.assign(static_cast<const float*>(data), static_cast<const float*>(data) + n);
    return 0;
  }
};

TEST_F(VifReadData, StoredTypesByteOrdersAndOffsetsReadAsFloats) {
  const bool little = vif_byteorder() == LOW_BYTE_FIRST;
  const std::vector<int> values = {0, 1, 100, 127, 50};
  struct Case {
    const char* type;
    std::string (*bytes)(const std::vector<int>&, bool);
  };
  auto conv = [](auto tag) {
    using T = decltype(tag);
    // The unary + turns the capture-less lambda into a plain function pointer that fits
    // Case::bytes.
    return +[](const std::vector<int>& v, bool swap) {
      std::vector<T> t(v.begin(), v.end());
      return bytes_of(t, swap);
    };
  };
  const Case cases[] = {
      {"UnsignedByte", conv(uint8_t{})},   {"SignedByte", conv(int8_t{})},
      {"UnsignedShort", conv(uint16_t{})}, {"Signed16", conv(int16_t{})},
      {"UnsignedLong", conv(uint32_t{})},  {"SignedInteger", conv(int32_t{})},
      {"Unsigned64", conv(uint64_t{})},    {"Signed64", conv(int64_t{})},
      {"FloatValue", conv(float{})},       {"DoubleValue", conv(double{})},
  };
  long number = 0;
  std::string file;
  // Ten types in two byte orders make 20 blocks, numbered 1 to 20 in one file, all with offset
  // -10.
  for (const Case& c : cases)
    for (const char* order : {"LowByteFirst", "HighByteFirst"}) {
      // A swap is needed just when the declared order differs from the machine's: a LowByteFirst
      // block on a little-endian machine is written as is.
      const bool swap = (std::strcmp(order, "LowByteFirst") == 0) != little;
      file += block(
          ++number,
          {{"Dim_1", "5"}, {"DataType", c.type}, {"ByteOrder", order}, {"DataValueOffset", "-10"}},
          c.bytes(values, swap));
    }
  spit(path("types.vif"), file);
  int s = open(path("types.vif"));
  number = 0;
  for (const Case& c : cases)
    for (const char* order : {"LowByteFirst", "HighByteFirst"}) {
      std::vector<float> got;
      ASSERT_EQ(read_floats(s, ++number, got), 0) << c.type << " " << order;
      // Each type and order must read as the stored values plus -10.
      EXPECT_EQ(got, (std::vector<float>{-10, -9, 90, 117, 40})) << c.type << " " << order;
    }
}

TEST_F(VifReadData, UnsignedShortWithNegativeOffsetAndDefaultBigEndian) {
  // No ByteOrder key: big-endian; no DataType key: float.
  spit(path("be.vif"),
       block(1, {{"Dim_1", "2"}, {"DataType", "UnsignedShort"}, {"DataValueOffset", "-2*5"}},
             bytes_of(std::vector<uint16_t>{0, 65535}, vif_byteorder() == LOW_BYTE_FIRST)) +
           block(2, {{"Dim_1", "3"}},
                 bytes_of(std::vector<float>{1.5f, -2, 3}, vif_byteorder() == LOW_BYTE_FIRST)));
  int s = open(path("be.vif"));
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, (std::vector<float>{-10, 65525}));
  ASSERT_EQ(read_floats(s, 2, got), 0);
  EXPECT_EQ(got, (std::vector<float>{1.5f, -2, 3}));
}

TEST_F(VifReadData, RasterConfigurationsAreBroughtToTheNormalOrientation) {
  const std::vector<float> stored = {1, 2, 3, 4, 5, 6};
  std::string file;
  // The same six floats are stored under raster configurations 1 to 8, and each read must equal
  // what raster_normalization makes of them.
  for (long config = 1; config <= 8; ++config)
    file += block(config,
                  {{"Dim_1", "3"},
                   {"Dim_2", "2"},
                   {"ByteOrder", vif_byteorder2string(vif_byteorder())},
                   {"DataRasterConfiguration", std::to_string(config)}},
                  bytes_of(stored));
  spit(path("raster.vif"), file);
  int s = open(path("raster.vif"));
  // Count first, then Dim_1 3 and Dim_2 2.
  const long dim[] = {2, 3, 2};
  for (long config = 1; config <= 8; ++config) {
    std::vector<float> expected(6);
    ASSERT_EQ(
        raster_normalization(expected.data(), stored.data(), dim, config, sizeof(float), nullptr),
        0);
    std::vector<float> got;
    ASSERT_EQ(read_floats(s, config, got), 0) << config;
    EXPECT_EQ(got, expected) << config;
  }
}

TEST_F(VifReadData, BadBlocksFailCleanlyAndLeaveTheFileUsable) {
  const std::string good = bytes_of(std::vector<float>{7, 8});
  const std::string order = vif_byteorder2string(vif_byteorder());
  struct Case {
    long number;
    Keys keys;
    std::string data;
    int err;
    int complete; // vif_test_data: the file holds the bytes that the header claims
  };
  // Blocks 1 to 9 each break one thing, and block 10 is good. vif_test_data checks only that the
  // file holds the bytes the header claims, so block 8 (data that is not gzip) and block 9 (raster
  // configuration 9) pass it but fail on reading.
  const std::vector<Case> cases = {
      {1,
       {{"Dim_1", "200"}, {"ByteOrder", order}},
       good,
       CouldNotGetBinaryArray,
       0}, // data too short
      {2,
       {{"Dim_1", "2"}, {"DataType", "Quadruple"}},
       good,
       CouldNotGetBinaryArray,
       0},                                                                // type without size
      {3, {{"Dim_1", "abc"}}, good, CouldNotGetBinaryArray, 0},           // dimension
      {4, {{"Title", "no dimensions"}}, good, CouldNotGetBinaryArray, 0}, //
      {5,
       {{"Dim_1", "1099511627776"}, {"Dim_2", "1099511627776"}},
       good,
       CouldNotGetBinaryArray,
       0},                                                                // overflow
      {6, {{"Dim_1", "1099511627776"}}, good, CouldNotGetBinaryArray, 0}, // larger than file
      {7, {{"Dim_1", "2"}, {"ByteOrder", "Sideways"}}, good, CouldNotGetBinaryArray, 0}, //
      {8,
       {{"Dim_1", "2"}, {"Compression", "GzipCompression"}},
       good,
       CouldNotGetBinaryArray,
       1}, // not gzip
      {9,
       {{"Dim_1", "2"}, {"ByteOrder", order}, {"DataRasterConfiguration", "9"}},
       good,
       DataConversionFailed,
       1},
      {10, {{"Dim_1", "2"}, {"ByteOrder", order}}, good, 0, 1},
  };
  std::string file;
  for (const Case& c : cases)
    file += block(c.number, c.keys, c.data);
  spit(path("bad.vif"), file);
  int s = open(path("bad.vif"));
  // Every block is read twice, so a failed read must leave nothing behind that changes the second
  // pass.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) {
      int err = 0, status = 0;
      EXPECT_EQ(vif_test_data(s, c.number, 1, &err, &status), c.complete) << c.number;
      EXPECT_EQ(err, c.complete ? 0 : CouldNotGetBinaryArray) << c.number;
      std::vector<float> got;
      EXPECT_EQ(read_floats(s, c.number, got), c.err) << c.number;
    }
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 10, got), 0);
  EXPECT_EQ(got, (std::vector<float>{7, 8}));
  int err = 0, status = 0;
  void* data = nullptr;
  // Stream 33 has no file open, and the file has no image 11.
  vif_read_data(33, 1, 1, nullptr, nullptr, &data, MFloat, &err, &status);
  EXPECT_EQ(err, InvalidStream);
  vif_read_data(s, 11, 1, nullptr, nullptr, &data, MFloat, &err, &status);
  EXPECT_EQ(err, CouldNotFindHeader);
}

// gzip adds 18 bytes of framing: the section of a tiny image is longer than
// its array and must still be read whole.
TEST_F(VifReadData, CompressedSectionLongerThanItsArray) {
  const float value = 42.5f;
  std::string packed(64, '\0');
  std::size_t packed_len = 0;
  int errval = 0;
  // Compresses one float into a 64-byte buffer; packed_len reports the gzip size, which is larger
  // than the 4 raw bytes.
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), &value, sizeof value, CMPR_GZIP, &packed_len,
                         &errval),
            0);
  packed.resize(packed_len);
  ASSERT_GT(packed.size(), sizeof value);
  const std::string order = vif_byteorder2string(vif_byteorder());
  spit(path("tiny.vif"), block(1,
                               {{"Dim_1", "1"},
                                {"Dim_2", "1"},
                                {"ByteOrder", order},
                                {"Compression", "GzipCompression"}},
                               packed));
  const int s = open(path("tiny.vif"));
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, std::vector<float>{value});
}

TEST_F(VifReadData, DimensionsFromTheGeneralBlockAndCallerArrays) {
  vif_general_block(1);
  int s = open(path("g.vif"), "new");
  int err = 0, status = 0;
  vif_write_header_string(s, 0, 0, "Dim_1", "5", &err, &status);
  vif_write_header_string(s, 0, 0, "Dim_2", "4", &err, &status);
  vif_write_header_string(s, 1, 1, "Title", "dims from the general block", &err, &status);
  vif_write_header_string(s, 2, 1, "Dim_1", "5", &err, &status);
  vif_write_header_string(s, 2, 1, "Dim_2", "4", &err, &status);
  vif_write_header_string(s, 2, 1, "Dim_3", "2", &err, &status);
  vif_write_header_string(s, 2, 1, "DataType", "UnsignedShort", &err, &status);
  vif_close_data_file(s, &err, &status);
  s = open(path("g.vif"));

  std::vector<long> dim;
  std::size_t size = 0;
  // Image 1 takes Dim_1 5 and Dim_2 4 from the general block: 20 floats of 4 bytes make 80.
  vif_read_data_dimension(s, 1, 1, &dim, &size, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dim, (std::vector<long>{2, 5, 4, 0}));
  EXPECT_EQ(size, 80u);
  // Preset two dimensions are filled in, giving 20 elements. Asking for three pads the third with
  // 1 and appends the 0.
  std::vector<long> two = {2, 0, 0};
  vif_read_data_dimension(s, 1, 1, &two, &size, &err, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(two[1] * two[2], 20);
  std::vector<long> three = {3};
  vif_read_data_dimension(s, 1, 1, &three, &size, &err, &status);
  EXPECT_EQ(three, (std::vector<long>{3, 5, 4, 1, 0}));
  two = {2};
  // Image 2's third extent of 2 cannot fold into two dimensions, so the read fails with NotNdData.
  vif_read_data_dimension(s, 2, 1, &two, &size, &err, &status);
  EXPECT_EQ(err, NotNdData);
  dim.clear();
  // An empty vector takes the image's own dimensions: 5*4*2 unsigned shorts of 2 bytes are also
  // 80.
  vif_read_data_dimension(s, 2, 1, &dim, &size, &err, &status);
  EXPECT_EQ(size, 80u);
  vif_read_data_dimension(s, 3, 1, &dim, &size, &err, &status);
  EXPECT_EQ(err, CouldNotFindHeader);
}

TEST_F(VifReadData, ThreeDimensionalBlockIntoTwoDimensions) {
  const std::string order = vif_byteorder2string(vif_byteorder());
  spit(path("3d.vif"),
       block(1, {{"Dim_1", "2"}, {"Dim_2", "2"}, {"Dim_3", "1"}, {"ByteOrder", order}},
             bytes_of(std::vector<float>{1, 2, 3, 4})) +
           block(2, {{"Dim_1", "2"}, {"Dim_2", "1"}, {"Dim_3", "2"}, {"ByteOrder", order}},
                 bytes_of(std::vector<float>{1, 2, 3, 4})));
  int s = open(path("3d.vif"));
  std::vector<long> dim = {2, 0, 0};
  std::vector<float> got;
  // A trailing extent of 1 drops, so block 1 reads as 2 by 2. Block 2's third extent of 2 does not
  // drop.
  ASSERT_EQ(read_floats(s, 1, got, &dim), 0);
  EXPECT_EQ(dim, (std::vector<long>{2, 2, 2, 0}));
  EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4}));
  dim = {2, 0, 0};
  EXPECT_EQ(read_floats(s, 2, got, &dim), NotNdData);
}

TEST_F(VifReadData, CallerBuffersAndRawReads) {
  const std::string order = vif_byteorder2string(vif_byteorder());
  spit(path("buf.vif"), block(1,
                              {{"Dim_1", "3"},
                               {"DataType", "SignedShort"},
                               {"ByteOrder", order},
                               {"DataValueOffset", "1000"},
                               {"DataRasterConfiguration", "2"}},
                              bytes_of(std::vector<int16_t>{-1, 0, 1})));
  int s = open(path("buf.vif"));
  int err = 0, status = 0;
  // A buffer large enough keeps the data.
  std::vector<float> mine(3, -7);
  // Offset 1000 turns -1, 0, 1 into 999, 1000, 1001, which configuration 2 then reorders. size is
  // the caller's 12 bytes for three floats, so the library writes into that buffer and hands back
  // the same pointer.
  void* data = mine.data();
  std::size_t size = mine.size() * sizeof(float);
  vif_read_data(s, 1, 1, nullptr, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(data, mine.data());
  std::vector<float> expected(3);
  const std::vector<float> plain = {999, 1000, 1001};
  const long dim[] = {1, 3};
  raster_normalization(expected.data(), plain.data(), dim, 2, sizeof(float), nullptr);
  EXPECT_EQ(mine, expected);
  // A buffer too small for the floats (but large enough for the shorts) is not used.
  std::vector<float> small(2, -7);
  data = small.data();
  // 8 bytes hold the three shorts (6 bytes) but not three floats (12), so the library uses an
  // array of its own and small stays untouched.
  size = small.size() * sizeof(float);
  vif_read_data(s, 1, 1, nullptr, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(data, small.data());
  EXPECT_EQ(std::vector<float>(static_cast<float*>(data), static_cast<float*>(data) + 3), expected);
  EXPECT_EQ(small, (std::vector<float>{-7, -7}));

  // Raw: the stored shorts with their description.
  std::vector<long> rdim;
  long type = 0, offset = 0, byteorder = 0, config = 0;
  data = nullptr;
  // The raw read hands back the stored shorts without offset or reorientation, together with their
  // type, offset, byte order and configuration.
  vif_read_data_raw(s, 1, 1, &rdim, &size, &data, &type, &offset, &byteorder, &config, &err,
                    &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(type, Signed16);
  EXPECT_EQ(offset, 1000);
  EXPECT_EQ(byteorder, vif_byteorder());
  EXPECT_EQ(config, 2);
  EXPECT_EQ(rdim, (std::vector<long>{1, 3, 0}));
  EXPECT_EQ(std::vector<int16_t>(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + 3),
            (std::vector<int16_t>{-1, 0, 1}));
  // The library's array handed back as if it were the caller's buffer.
  vif_read_data_raw(s, 1, 1, nullptr, &size, &data, &type, &offset, &byteorder, &config, &err,
                    &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::vector<int16_t>(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + 3),
            (std::vector<int16_t>{-1, 0, 1}));
  // data still points at the library's array from the raw read, and two float reads in a row both
  // give the converted values.
  vif_read_data(s, 1, 1, nullptr, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  vif_read_data(s, 1, 1, nullptr, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::vector<float>(static_cast<float*>(data), static_cast<float*>(data) + 3), expected);
  // A caller buffer for a raw read must hold the stored array.
  std::vector<int16_t> tiny(2);
  data = tiny.data();
  // 4 bytes cannot hold the 6 bytes of three shorts, so the raw read fails with
  // CouldNotGetBinaryArray.
  size = 4;
  vif_read_data_raw(s, 1, 1, nullptr, &size, &data, &type, &offset, &byteorder, &config, &err,
                    &status);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  // The floats read again after the raw read.
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, expected);
}

TEST_F(VifReadData, ExternalBinaryFilesRelativeToTheHeaderDirectory) {
  const std::string order = vif_byteorder2string(vif_byteorder());
  // data.bin holds 4 junk bytes and then three floats, 16 bytes in all. Block 1 reads from
  // position 4; block 3 reads from 8 and finds 8 of the 12 bytes it needs.
  spit(path("data.bin"), "junk" + bytes_of(std::vector<float>{1, 2, 3}));
  // Written as nodot. with a trailing dot; block 2 names it nodot and reads 4, 5, 6 from it.
  spit(path("nodot."), bytes_of(std::vector<float>{4, 5, 6}));
  spit(path("ext.vif"),
       block(1,
             {{"VIF_BinaryFileName", "data.bin"},
              {"VIF_BinaryFilePosition", "4"},
              {"Dim_1", "3"},
              {"ByteOrder", order}},
             "") +
           block(2,
                 {{"VIF_BinaryFileName", "nodot"},
                  {"VIF_BinaryFilePosition", "0"},
                  {"VIF_BinaryFileSize", "12"},
                  {"Dim_1", "3"},
                  {"ByteOrder", order}},
                 "") +
           block(3,
                 {{"VIF_BinaryFileName", "data.bin"},
                  {"VIF_BinaryFilePosition", "8"},
                  {"Dim_1", "3"},
                  {"ByteOrder", order}},
                 "") +
           block(4,
                 {{"VIF_BinaryFileName", "fifo"}, {"VIF_BinaryFilePosition", "0"}, {"Dim_1", "3"}},
                 ""));
  // Opening a named pipe for reading blocks until a writer appears, so block 4 points at one to
  // show that the reader declines to open it.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The header file is named relative to the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Binary file names resolve against the header's directory, not the working directory, so the
  // header is opened by a path relative to dir_'s parent.
  const std::string parent = dir_.substr(0, dir_.rfind('/'));
  ASSERT_EQ(chdir(parent.c_str()), 0);
  const std::string relative = dir_.substr(dir_.rfind('/') + 1) + "/ext.vif";
  int s = open(relative);
  std::vector<float> got;
  EXPECT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(read_floats(s, 2, got), 0);
  EXPECT_EQ(got, (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(read_floats(s, 3, got), CouldNotGetBinaryArray); // 4 bytes short
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_floats(s, 4, got),
            CouldNotGetBinaryArray); // a FIFO without a writer: refused, not waited for
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "VIF_BinaryFileName = fifo in the header of " + relative +
                " is not read: it is not a regular file"),
            std::string::npos);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(VifReadData, ArrayWrittenOverAnExternalReferenceLivesInTheFile) {
  const std::string order = vif_byteorder2string(vif_byteorder());
  spit(path("data.bin"), bytes_of(std::vector<float>{1, 2}));
  spit(path("ext.vif"), block(1,
                              {{"VIF_BinaryFileName", "data.bin"},
                               {"VIF_BinaryFilePosition", "0"},
                               {"Dim_1", "2"},
                               {"ByteOrder", order}},
                              std::string(8, ' ')));
  // Opened as old; writing image 1 stores the array in ext.vif itself, and after reopening the
  // values come from there while data.bin keeps 1 and 2.
  int s = open(path("ext.vif"), "old");
  const long dim[] = {1, 2};
  const std::vector<float> values = {3, 4};
  int err = 0, status = 0;
  vif_write_data(s, 1, 1, dim, values.data(), MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  vif_close_data_file(s, &err, &status);
  s = open(path("ext.vif"));
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, values);
  EXPECT_EQ(slurp(path("data.bin")), bytes_of(std::vector<float>{1, 2}));
}

TEST_F(VifReadData, VersionOneBlocksWithoutSizeTakeDimensionsTimesTypeSize) {
  const bool little = vif_byteorder() == LOW_BYTE_FIRST;
  // Version 1 headers carry HeaderID and Image in place of a block ID and have no binary size. The
  // reader takes Dim_1 times the type size, so two shorts span 4 bytes before the next header. The
  // default boundary 1 adds no padding, and data is swapped on little-endian machines to sit
  // big-endian.
  const std::string v1 =
      header({{"HeaderID", "EH:000001:000000:000000"},
              {"Image", "1"},
              {"Dim_1", "2"},
              {"DataType", "SignedShort"}}) +
      bytes_of(std::vector<int16_t>{-3, 300}, little) +
      header({{"HeaderID", "EH:000002:000000:000000"}, {"Image", "2"}, {"Dim_1", "1"}}) +
      bytes_of(std::vector<float>{2.5f}, little);
  spit(path("v1.vif"), v1);
  int s = open(path("v1.vif"));
  std::vector<float> got;
  ASSERT_EQ(read_floats(s, 1, got), 0);
  EXPECT_EQ(got, (std::vector<float>{-3, 300}));
  ASSERT_EQ(read_floats(s, 2, got), 0);
  EXPECT_EQ(got, (std::vector<float>{2.5f}));
}

} // namespace

// Arrays of several pieces are read on all threads: the same values whatever
// the thread count, and the stream stays where the next read expects it.
TEST_F(VifReadData, LargeArraysReadTheSameOnEveryThreadCount) {
  const std::vector<long> dims{2, 2048, 1100}; // 9 MB: two whole pieces and a part
  std::vector<float> images[2];
  for (int n = 0; n < 2; ++n) {
    // A pixel holds i/2 plus 0 or 1, so the two images differ at every pixel.
    images[n].resize(2048 * 1100);
    for (std::size_t i = 0; i < images[n].size(); ++i)
      images[n][i] = static_cast<float>(i) * 0.5f + static_cast<float>(n);
  }
  const std::string name = path("large.vif");
  int s = open(name, "new");
  ASSERT_EQ(write_float_block(s, 1, 1, dims, images[0]), 0);
  ASSERT_EQ(write_float_block(s, 2, 1, dims, images[1]), 0);
  int err = 0, status = 0;
  vif_close_data_file(s, &err, &status);
  ASSERT_EQ(status, 0);

  // One to three workers read the same file. Images come in the order 2, 1, 2, so each read must
  // find its block whatever the previous read left.
  for (unsigned threads : {1u, 2u, 3u}) {
    workers_set_count(threads);
    s = open(name);
    for (long number : {2L, 1L, 2L}) {
      std::vector<float> values;
      ASSERT_EQ(read_floats(s, number, values), 0) << threads << " threads";
      // EXPECT_TRUE on == keeps a failure from printing over two million floats, which EXPECT_EQ
      // would do.
      EXPECT_TRUE(values == images[number - 1]) << "image " << number << ", " << threads;
    }
    vif_close_data_file(s, &err, &status);
    // Frees all streams, so each thread count starts with a fresh open.
    vif_free_all();
  }
  workers_set_count(0);
}
