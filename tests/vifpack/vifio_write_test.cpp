// Writing header values: number formats, keys kept when an image on disk gets
// a new value, deleting keys, settings, and the errors of each.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vifio.hpp"
#include "vifio_test_util.hpp"

namespace {

// Fixture for the header tests. TearDown frees every stream and turns the general block off,
// because those settings outlive a test and would change the layout of files written by the next
// one.
class VifWriteHeader : public VifTempDir {
protected:
  void TearDown() override {
    vif_free_all();
    vif_general_block(0);
    VifTempDir::TearDown();
  }
  // Opens a file in the temporary directory and flags a nonzero status at once, printing the
  // library's error code, so a failed open shows up here rather than as puzzling failures later.
  int open(const std::string& name, const char* mode) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(path(name).c_str(), mode, &err, &status);
    EXPECT_EQ(status, 0) << name << " " << mode << " err " << err;
    return stream;
  }
  void close(int stream) {
    int err = 0, status = 0;
    vif_close_data_file(stream, &err, &status);
    EXPECT_EQ(status, 0);
  }
  // Returns "(missing)" both when the read returns 0 and when it sets status, so a test can check
  // that a key is absent by comparing text.
  std::string get(int stream, long number, const char* key) {
    int err = 0, status = 0;
    const char* text = nullptr;
    if (!vif_read_header_string(stream, number, 1, key, &text, &err, &status) || status)
      return "(missing)";
    return text;
  }
};

TEST_F(VifWriteHeader, NumbersAreFormattedWithSevenDigitsAndUnits) {
  int s = open("n.vif", "new");
  int err = 0, status = 0;
  struct Case {
    const char* key;
    float value;
    const char* unit;
    const char* text;
  };
  // The expected texts show the format: at most seven significant digits with trailing zeros
  // dropped, so 123456789 becomes 1.234568e+08 and 0.1 stays 0.1. With a unit, the value is given
  // in that unit and joined to it by an underscore, so 0.001 with mm gives 1_mm.
  const Case cases[] = {
      {"Zero", 0.0f, nullptr, "0"},         {"Tenth", 0.1f, nullptr, "0.1"},
      {"Tiny", 1e-10f, nullptr, "1e-10"},   {"Digits", 123456789.0f, nullptr, "1.234568e+08"},
      {"Negative", -2.5f, nullptr, "-2.5"}, {"Millimetre", 0.001f, "mm", "1_mm"},
  };
  for (const Case& c : cases) {
    if (c.unit)
      EXPECT_EQ(vif_write_header_unit(s, 1, 1, c.key, c.value, c.unit, &err, &status), 1) << c.key;
    else
      EXPECT_EQ(vif_write_header_float(s, 1, 1, c.key, c.value, &err, &status), 1) << c.key;
    EXPECT_EQ(status, 0);
  }
  // A long is stored as an integer, so all thirteen digits are kept with no float rounding.
  EXPECT_EQ(vif_write_header_long(s, 1, 1, "Count", -1234567890123L, &err, &status), 1);
  EXPECT_EQ(vif_write_header_line(s, 1, 1, "Line", "a line", &err, &status), 1);
  // A unit that is not one fails without storing anything.
  EXPECT_EQ(vif_write_header_unit(s, 1, 1, "Bad", 1.0f, "xyz", &err, &status), 0);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(err, NumberConversionFailed);
  close(s);

  // Reopening for reading checks what reached the file, not just what the calls returned.
  s = open("n.vif", "read");
  for (const Case& c : cases)
    EXPECT_EQ(get(s, 1, c.key), c.text) << c.key;
  EXPECT_EQ(get(s, 1, "Count"), "-1234567890123");
  EXPECT_EQ(get(s, 1, "Line"), "a line");
  // The failed unit write left no key behind.
  EXPECT_EQ(get(s, 1, "Bad"), "(missing)");
  close(s);
}

TEST_F(VifWriteHeader, ValueWrittenToAnImageOnDiskKeepsItsOtherKeys) {
  int s = open("k.vif", "new");
  int err = 0, status = 0;
  // Both images hold header values only. The byte comparison below relies on image 1 filling
  // exactly the first 8192 bytes of the file.
  for (long number : {1L, 2L}) {
    vif_write_header_string(s, number, 1, "Title", ("image " + std::to_string(number)).c_str(),
                            &err, &status);
    vif_write_header_float(s, number, 1, "Dummy", 0.0f, &err, &status);
  }
  close(s);
  const std::string before = slurp(path("k.vif"));

  // Mode old opens the existing file for update. Changing one value and adding another in image 1
  // must rewrite only that block.
  s = open("k.vif", "old");
  EXPECT_EQ(vif_write_header_float(s, 1, 1, "Dummy", -1.0f, &err, &status), 1);
  EXPECT_EQ(vif_write_header_string(s, 1, 1, "Comment", "added", &err, &status), 1);
  close(s);
  const std::string after = slurp(path("k.vif"));
  EXPECT_EQ(after.size(), before.size());             // rewritten in place
  EXPECT_EQ(after.substr(8192), before.substr(8192)); // image 2 untouched

  s = open("k.vif", "read");
  EXPECT_EQ(get(s, 1, "Title"), "image 1");
  EXPECT_EQ(get(s, 1, "Dummy"), "-1");
  EXPECT_EQ(get(s, 1, "Comment"), "added");
  EXPECT_EQ(get(s, 2, "Title"), "image 2");
  EXPECT_EQ(get(s, 2, "Dummy"), "0");
  close(s);
}

TEST_F(VifWriteHeader, ValueReadFromOneImageIsWrittenIntoAnother) {
  int s = open("c.vif", "new");
  int err = 0, status = 0;
  vif_write_header_string(s, 1, 1, "Title", std::string(3000, 't').c_str(), &err, &status);
  vif_write_header_string(s, 2, 1, "Dummy", "0", &err, &status);
  close(s);
  s = open("c.vif", "old");
  const char* title = nullptr;
  // The text returned by reading image 1 is passed straight into the write for image 2 of the same
  // stream.
  ASSERT_EQ(vif_read_header_string(s, 1, 1, "Title", &title, &err, &status), 1);
  EXPECT_EQ(vif_write_header_string(s, 2, 1, "Title", title, &err, &status), 1);
  close(s);
  s = open("c.vif", "read");
  // All 3000 characters arrive in image 2.
  EXPECT_EQ(get(s, 2, "Title"), std::string(3000, 't'));
  close(s);
}

TEST_F(VifWriteHeader, DeleteKey) {
  int s = open("d.vif", "new");
  int err = 0, status = 0;
  vif_write_header_string(s, 1, 1, "Title", "t", &err, &status);
  vif_write_header_string(s, 1, 1, "Comment", std::string(2500, 'c').c_str(), &err, &status);
  close(s);

  s = open("d.vif", "old");
  EXPECT_EQ(vif_delete_key(s, 1, 1, "Comment", &err, &status), 1);
  EXPECT_EQ(status, 0);
  // Reserved keys stay, in any spelling.
  EXPECT_EQ(vif_delete_key(s, 1, 1, "vif_BinarySize", &err, &status), 0);
  EXPECT_EQ(err, CouldNotDeleteString);
  // An absent key fails with the same code as a reserved one.
  EXPECT_EQ(vif_delete_key(s, 1, 1, "NoSuchKey", &err, &status), 0);
  EXPECT_EQ(err, CouldNotDeleteString);
  // An image that is not there: nothing to do.
  EXPECT_EQ(vif_delete_key(s, 9, 1, "Title", &err, &status), 1);
  EXPECT_EQ(status, 0);
  // Stream 30 lies outside the 20 streams that vif_maxfiles reports.
  EXPECT_EQ(vif_delete_key(30, 1, 1, "Title", &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  close(s);

  const std::string bytes = slurp(path("d.vif"));
  // The deleted key is gone from the bytes on disk, not merely hidden from reads.
  EXPECT_EQ(bytes.find("Comment"), std::string::npos);
  s = open("d.vif", "read");
  EXPECT_EQ(get(s, 1, "Title"), "t");
  EXPECT_EQ(get(s, 1, "Comment"), "(missing)");
  close(s);
}

TEST_F(VifWriteHeader, ReadOnlyFilesAndBadStreamsRefuseValues) {
  int s = open("r.vif", "new");
  int err = 0, status = 0;
  vif_write_header_string(s, 1, 1, "Title", "t", &err, &status);
  close(s);
  s = open("r.vif", "read");
  // Mode read refuses writes with FileIsNotWritable, and the value on disk stays "t".
  EXPECT_EQ(vif_write_header_string(s, 1, 1, "Title", "u", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  // A negative stream is invalid. By contrast, s + 1 is a stream number in range with no file
  // open, which the library reports separately as NoFileOpen.
  EXPECT_EQ(vif_write_header_long(-3, 1, 1, "N", 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(vif_write_header_long(s + 1, 1, 1, "N", 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(get(s, 1, "Title"), "t");
  close(s);
}

TEST_F(VifWriteHeader, SettingsAndLimits) {
  // Every default starts at zero. Each setter returns 0, and the getters then report the new
  // value.
  EXPECT_EQ(vif_get_datatype(), 0);
  EXPECT_EQ(vif_get_datacompression(), 0);
  EXPECT_EQ(vif_get_datavalueoffset(), 0);
  EXPECT_EQ(vif_get_bsl_input_byteorder(), 0);
  EXPECT_EQ(vif_set_datatype(3), 0);
  EXPECT_EQ(vif_set_datacompression(2), 0);
  EXPECT_EQ(vif_set_datavalueoffset(-100), 0);
  EXPECT_EQ(vif_set_bsl_input_byteorder(2), 0);
  EXPECT_EQ(vif_get_datatype(), 3);
  EXPECT_EQ(vif_get_datacompression(), 2);
  EXPECT_EQ(vif_get_datavalueoffset(), -100);
  EXPECT_EQ(vif_get_bsl_input_byteorder(), 2);
  // These settings are read back without a stream, so they apply to the whole process; they are
  // put back to zero for the tests that follow.
  vif_set_datatype(0);
  vif_set_datacompression(0);
  vif_set_datavalueoffset(0);
  vif_set_bsl_input_byteorder(0);
  // Fixed limits of the library, checked as plain numbers.
  EXPECT_EQ(vif_maxfiles(), 20);
  EXPECT_EQ(vif_maxkeylen(), 64);
  EXPECT_EQ(vif_maxvallen(), 2048);
  EXPECT_EQ(vif_maxlinlen(), 1023);
  EXPECT_EQ(vif_maxdatachains(), 20);
  EXPECT_EQ(vif_buffersize(), 512);
  EXPECT_EQ(vif_maxdimensions(), 512);
  EXPECT_STREQ(vif_dataformat_version(), "2.42");
}

} // namespace

// ---- Writing arrays ------------------------------------------------------------

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vifio_types.hpp"

namespace {

// Fixture for the array tests. TearDown restores every default a test here may change, including
// the minimum header size, before freeing the streams.
class VifWriteData : public VifTempDir {
protected:
  void TearDown() override {
    vif_set_datatype(0);
    vif_set_datacompression(0);
    vif_set_datavalueoffset(0);
    vif_set_minimumheadersize(MINIMUM_HEADER_SIZE);
    vif_general_block(0);
    vif_free_all();
    VifTempDir::TearDown();
  }
  int open(const std::string& name, const char* mode) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(path(name).c_str(), mode, &err, &status);
    EXPECT_EQ(status, 0) << name << " " << mode << " err " << err;
    return stream;
  }
  void close(int stream) {
    int err = 0, status = 0;
    vif_close_data_file(stream, &err, &status);
    EXPECT_EQ(status, 0);
  }
  // Writes a float array as image number. The dim vector takes the library's form, where dim[0] is
  // the count of dimensions and the rest are their sizes, so {2, 3, 2} is 3 by 2. Returns 0 on
  // success, otherwise the error code.
  static int write_floats(int stream, long number, std::vector<long> dim,
                          const std::vector<float>& values) {
    int err = 0, status = 0;
    vif_write_data(stream, number, 1, dim.data(), values.data(), MFloat, &err, &status);
    return status == 0 ? 0 : err;
  }
  // Reads image number converted to floats. An empty vector means the read failed; the element
  // count is the product of the dimensions the read filled in.
  static std::vector<float> read_floats(int stream, long number) {
    int err = 0, status = 0;
    std::vector<long> dim;
    std::size_t size = 0;
    void* data = nullptr;
    vif_read_data(stream, number, 1, &dim, &size, &data, MFloat, &err, &status);
    if (status != 0) return {};
    return std::vector<float>(static_cast<float*>(data),
                              static_cast<float*>(data) + vif_dim_product(dim.data()));
  }
  static std::string value(int stream, long number, const char* key) {
    int err = 0, status = 0;
    const char* text = nullptr;
    if (!vif_read_header_string(stream, number, 1, key, &text, &err, &status) || status)
      return "(missing)";
    return text;
  }
};

TEST_F(VifWriteData, WorkedExampleBytes) {
  // The expected bytes hold the floats in native order, so the comparison only holds on a
  // little-endian machine.
  ASSERT_EQ(vif_byteorder(), LOW_BYTE_FIRST) << "the example is written on a little-endian machine";
  int s = open("ex.vif", "new");
  int err = 0, status = 0;
  vif_write_header_string(s, 1, 1, "Title", "test image", &err, &status);
  vif_write_header_string(s, 1, 1, "Dummy", "0", &err, &status);
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  // Two dimensions, 3 by 2, which the header records as Dim_1 = 3 and Dim_2 = 2.
  ASSERT_EQ(write_floats(s, 1, {2, 3, 2}, values), 0);
  close(s);

  // After the opening brace come 13 lines of "key = value ;\r\n", which together make 286 bytes.
  std::string expected = "{\r\n";
  for (const char* line :
       {"VIF_DataBlockID = 1.Image.Psd", "VIF_BinarySize = 512", "VIF_HeaderSize = 8192",
        "ByteOrder = LowByteFirst", "DataType = FloatValue", "Dim_1 = 3", "Dim_2 = 2",
        "Title = test image", "Dummy = 0", "HeaderID = EH:000001:000000:000000",
        "Compression = None", "Image = 1", "Size = 512"})
    expected += std::string(line) + " ;\r\n";
  ASSERT_EQ(expected.size(), 286u);
  // The 98 blank lines of 78 spaces plus \r\n add 7840 bytes, and the closing line adds 66. That
  // gives 286 + 7840 + 66 = 8192, the VIF_HeaderSize above.
  for (int i = 0; i < 98; ++i)
    expected += std::string(78, ' ') + "\r\n";
  expected += std::string(62, ' ') + "\r\n}\n";
  // The binary section is the six floats, 24 bytes, padded with 488 spaces to the 512 bytes of
  // VIF_BinarySize.
  expected.append(reinterpret_cast<const char*>(values.data()), 24);
  expected += std::string(488, ' ');
  EXPECT_EQ(slurp(path("ex.vif")), expected);
}

// The value in the native representation of a data type.
std::vector<unsigned char> native(long type, int v) {
  // Returns v as the bytes of type in this machine's byte order. The buffer starts as
  // vif_data_sizeof(type) zero bytes, so a type without a case below comes back unchanged.
  std::vector<unsigned char> b(vif_data_sizeof(type));
  auto put = [&](auto x) { std::memcpy(b.data(), &x, sizeof x); };
  switch (type) {
  case Unsigned8:
    put(static_cast<uint8_t>(v));
    break;
  case Signed8:
    put(static_cast<int8_t>(v));
    break;
  case Unsigned16:
    put(static_cast<uint16_t>(v));
    break;
  case Signed16:
    put(static_cast<int16_t>(v));
    break;
  case Unsigned32:
    put(static_cast<uint32_t>(v));
    break;
  case Signed32:
    put(static_cast<int32_t>(v));
    break;
  case Unsigned64:
    put(static_cast<uint64_t>(v));
    break;
  case Signed64:
    put(static_cast<int64_t>(v));
    break;
  case FloatIEEE32:
    put(static_cast<float>(v));
    break;
  case FloatIEEE64:
    put(static_cast<double>(v));
    break;
  }
  return b;
}

TEST_F(VifWriteData, EveryDataTypeAndByteOrderRoundTrips) {
  // Every value fits each type down to Signed8, whose largest value is 127, so every round trip
  // can come back exact.
  const std::vector<int> values = {0, 1, 100, 127, 55};
  int s = open("types.vif", "new");
  long number = 0;
  // Each pair of type and byte order becomes its own image, numbered from 1 in loop order. The
  // reading loop below walks the same order to find them.
  for (long type = Unsigned8; type <= FloatIEEE64; ++type)
    for (long order : {LOW_BYTE_FIRST, HIGH_BYTE_FIRST}) {
      std::vector<unsigned char> stored;
      for (int v : values) {
        std::vector<unsigned char> b = native(type, v);
        // Reversing the native bytes gives the other byte order, so the stored array really is in
        // the order passed to the write.
        if (order != vif_byteorder()) std::reverse(b.begin(), b.end());
        stored.insert(stored.end(), b.begin(), b.end());
      }
      const long dim[] = {1, static_cast<long>(values.size())};
      int err = 0, status = 0;
      // The raw write stores the bytes as given, together with their type and byte order. Reading
      // with MFloat then has to convert from each of them.
      vif_write_data_raw(s, ++number, 1, dim, stored.data(), type, 0, order, 1, &err, &status);
      ASSERT_EQ(status, 0) << type << " " << order;
    }
  close(s);
  s = open("types.vif", "read");
  number = 0;
  for (long type = Unsigned8; type <= FloatIEEE64; ++type)
    for (long order : {LOW_BYTE_FIRST, HIGH_BYTE_FIRST}) {
      ++number;
      EXPECT_EQ(read_floats(s, number), (std::vector<float>{0, 1, 100, 127, 55}))
          << type << " " << order;
      // The header must name the type and order with the library's own text for them.
      EXPECT_EQ(value(s, number, "DataType"), vif_datatype2string(type));
      EXPECT_EQ(value(s, number, "ByteOrder"), vif_byteorder2string(order));
    }
  close(s);
}

TEST_F(VifWriteData, OutputDataTypeAndValueOffset) {
  int s = open("ushort.vif", "new");
  vif_set_datatype(Unsigned16);
  // Conversion to Unsigned16 clamps and rounds: -3.2 becomes 0, 7.5 becomes 8 and 70000 becomes
  // 65535, as checked below.
  ASSERT_EQ(write_floats(s, 1, {1, 3}, {-3.2f, 7.5f, 70000.0f}), 0);
  vif_set_datatype(Signed16);
  // With an offset of 100, 50.4 is stored as 50.4 - 100 = -49.6, rounded to -50. Reading converts
  // back by adding 100, which gives 50.
  vif_set_datavalueoffset(100);
  ASSERT_EQ(write_floats(s, 2, {1, 1}, {50.4f}), 0);
  // A data type without a conversion fails and writes nothing.
  vif_set_datatype(Unsigned8);
  vif_set_datavalueoffset(0);
  int err = 0, status = 0;
  const long dim[] = {1, 1};
  const float one = 1;
  vif_write_data(s, 3, 1, dim, &one, MFloat, &err, &status);
  EXPECT_EQ(err, DataConversionFailed);
  close(s);

  s = open("ushort.vif", "read");
  int err2 = 0;
  std::vector<long> rdim;
  std::size_t size = 0;
  void* data = nullptr;
  long type = 0, offset = 0, order = 0, config = 0;
  vif_read_data_raw(s, 1, 1, &rdim, &size, &data, &type, &offset, &order, &config, &err2, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(type, Unsigned16);
  EXPECT_EQ(std::vector<uint16_t>(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + 3),
            (std::vector<uint16_t>{0, 8, 65535}));
  EXPECT_EQ(value(s, 1, "DataType"), "UnsignedShort");
  // An offset of zero writes no DataValueOffset key at all.
  EXPECT_EQ(value(s, 1, "DataValueOffset"), "(missing)");

  data = nullptr; // the array of image 1 is gone with its activation
  vif_read_data_raw(s, 2, 1, &rdim, &size, &data, &type, &offset, &order, &config, &err2, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(*static_cast<int16_t*>(data), -50);
  EXPECT_EQ(offset, 100);
  EXPECT_EQ(value(s, 2, "DataValueOffset"), "100");
  EXPECT_EQ(read_floats(s, 2), (std::vector<float>{50}));
  // The failed write left no header for image 3.
  EXPECT_EQ(vif_test_header(s, 3, 1, &err2, &status), 0);
  close(s);
}

// Settings handed to a call win over the defaults and leave them as they
// are; a file keeps the header layout of the settings it was opened with,
// whatever the defaults become later.
TEST_F(VifWriteData, SettingsOfTheCallAndOfTheOpening) {
  VifSettings opened = vif_default_settings();
  // Zero for both sizes gives this file headers without a VIF_HeaderSize key, which is checked in
  // the bytes after closing.
  opened.headersize = 0;
  opened.minimum_header_size = 0;
  int err = 0, status = 0;
  const int s = vif_open_data_file(path("calls.vif").c_str(), "new", opened, &err, &status);
  ASSERT_GE(s, 0);
  vif_headersize(1); // after the opening: not this file's
  vif_set_minimumheadersize(MINIMUM_HEADER_SIZE);
  // Signed32 becomes the default that image 2 picks up below.
  vif_set_datatype(Signed32);

  VifSettings call = vif_default_settings();
  call.datatype = Unsigned16;
  call.valueoffset = 10;
  call.compression = GzipCompression;
  const long dim[] = {2, 300, 1};
  const std::vector<float> values(300, 11.0f); // shrinks when compressed
  // The call's settings store 11 as 11 - 10 = 1 in Unsigned16, compressed with gzip, and reading
  // turns it back into 11.
  vif_write_data(s, 1, 1, dim, values.data(), MFloat, call, &err, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(write_floats(s, 2, {2, 3, 1}, {1, 2, 3}), 0); // the defaults
  // The call's settings left the defaults as they were.
  EXPECT_EQ(vif_get_datatype(), Signed32);
  EXPECT_EQ(vif_get_datavalueoffset(), 0);
  EXPECT_EQ(vif_get_datacompression(), 0);
  close(s);

  const std::string bytes = slurp(path("calls.vif"));
  EXPECT_EQ(bytes.find("VIF_HeaderSize"), std::string::npos);
  const int r = open("calls.vif", "read");
  EXPECT_EQ(value(r, 1, "DataType"), "UnsignedShort");
  EXPECT_EQ(value(r, 1, "DataValueOffset"), "10");
  EXPECT_EQ(value(r, 1, "Compression"), "GzipCompression");
  EXPECT_EQ(read_floats(r, 1), values);
  EXPECT_EQ(value(r, 2, "DataType"), vif_datatype2string(Signed32));
  EXPECT_EQ(value(r, 2, "Compression"), "None");
  close(r);
}

TEST_F(VifWriteData, CompressedSectionsReadLikeTheirUncompressedTwins) {
  std::vector<float> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i % 17) - 3.5f;
  for (long method : {GzipCompression, ZCompression}) {
    const std::string name = "c" + std::to_string(method) + ".vif";
    int s = open(name, "new");
    vif_set_datacompression(method);
    // The values repeat every 17, so the 1000 floats compress into a single 512-byte binary
    // section.
    ASSERT_EQ(write_floats(s, 1, {2, 50, 20}, values), 0);
    vif_set_datacompression(0);
    ASSERT_EQ(write_floats(s, 2, {2, 50, 20}, values), 0);
    close(s);
    const std::string bytes = slurp(path(name));
    // Image 1 takes 8192 + 512 bytes with its compressed data. Image 2 takes 8192 plus its 4000
    // bytes of floats padded to 4096, a multiple of 512.
    ASSERT_EQ(bytes.size(), 8192u + 512u + 8192u + 4096u);
    if (method == GzipCompression) {
      // The section starts with the gzip magic bytes for GzipCompression, and with a zlib header
      // for ZCompression.
      EXPECT_EQ(bytes.substr(8192, 2), "\x1f\x8b");
    } else {
      EXPECT_EQ(bytes[8192], '\x78');
    }
    // Spaces pad the section after the compressed stream up to its 512 bytes.
    EXPECT_EQ(bytes[8192 + 511], ' ');
    s = open(name, "read");
    EXPECT_EQ(value(s, 1, "Compression"), vif_compression2string(method));
    EXPECT_EQ(read_floats(s, 1), values);
    EXPECT_EQ(read_floats(s, 2), values);
    close(s);
  }
}

// A section of several compression pieces is one stream that Python's zlib
// reads to its end, followed by nothing but the padding.
TEST_F(VifWriteData, LargeCompressedSectionsAreOneStreamForPython) {
  const long side = 1024; // 4 MiB of floats
  std::vector<float> values(static_cast<std::size_t>(side * side));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 100.0f + 50.0f * std::sin(0.001f * static_cast<float>(i % 100003)) +
                static_cast<float>(i % 7);
  // The raw floats in native order: the bytes Python must get back after decompressing.
  spit(path("expected.raw"),
       std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
  for (long method : {GzipCompression, ZCompression}) {
    const std::string name = "big" + std::to_string(method) + ".vif";
    int s = open(name, "new");
    vif_set_datacompression(method);
    ASSERT_EQ(write_floats(s, 1, {2, side, side}, values), 0);
    close(s);
    s = open(name, "read");
    // The binary section is cut out of the file using the header and binary sizes that the header
    // records.
    const std::size_t binary = std::stoul(value(s, 1, "VIF_BinarySize"));
    const std::size_t header = std::stoul(value(s, 1, "VIF_HeaderSize"));
    EXPECT_EQ(read_floats(s, 1), values);
    close(s);
    spit(path("section"), slurp(path(name)).substr(header, binary));
    // The script decompresses the section, requires the stream to end with nothing but spaces left
    // over, and compares the result with the raw floats. In Python's zlib, wbits 31 selects a gzip
    // wrapper and 15 a zlib one.
    const std::string check = "import sys, zlib\n"
                              "d = zlib.decompressobj(int(sys.argv[3]))\n"
                              "data = d.decompress(open(sys.argv[1], \"rb\").read())\n"
                              "assert d.eof and d.unused_data.strip(b\" \") == b\"\"\n"
                              "assert data == open(sys.argv[2], \"rb\").read()\n";
    const std::string cmd = "/usr/bin/python3 -c '" + check + "' '" + path("section") + "' '" +
                            path("expected.raw") + "' " + (method == GzipCompression ? "31" : "15");
    // system returns 0 only when python3 exits cleanly, which means both asserts held.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
  }
}

TEST_F(VifWriteData, GeneralBlockCountsTheDataBlocks) {
  // With the general block on, the file starts with an extra header block that counts the images.
  vif_general_block(1);
  int s = open("g.vif", "new");
  for (long number : {1L, 2L, 3L})
    ASSERT_EQ(write_floats(s, number, {1, 2}, {1, 2}), 0);
  close(s);
  const std::string bytes = slurp(path("g.vif"));
  EXPECT_NE(bytes.find("VIF_DataBlocks = 3            ;\r\n"), std::string::npos);
  // Four headers of 8192 bytes each (the general block and three images), plus three 512-byte
  // binary sections holding two floats each.
  EXPECT_EQ(bytes.size(), 4u * 8192u + 3u * 512u);
}

TEST_F(VifWriteData, RewritingInPlaceNeverGrowsABlock) {
  int s = open("r.vif", "new");
  ASSERT_EQ(write_floats(s, 1, {1, 4}, {1, 2, 3, 4}), 0);
  ASSERT_EQ(write_floats(s, 2, {1, 4}, {5, 6, 7, 8}), 0);
  close(s);
  const std::string before = slurp(path("r.vif"));

  s = open("r.vif", "old");
  // The same size: rewritten in place.
  ASSERT_EQ(write_floats(s, 1, {1, 2}, {9, 10}), 0);
  // Larger than the binary section: fails, and only this block is bad.
  EXPECT_EQ(write_floats(s, 2, {1, 200}, std::vector<float>(200, 1.0f)), WriteDataError);
  close(s);
  const std::string after = slurp(path("r.vif"));
  EXPECT_EQ(after.size(), before.size());
  // Everything from 8704 = 8192 + 512, where image 2 begins, is byte for byte as before.
  EXPECT_EQ(after.substr(8704), before.substr(8704));

  s = open("r.vif", "read");
  EXPECT_EQ(read_floats(s, 1), (std::vector<float>{9, 10}));
  EXPECT_EQ(read_floats(s, 2), (std::vector<float>{5, 6, 7, 8}));
  close(s);

  // A header that would grow beyond its section fails the same way.
  s = open("r.vif", "old");
  int err = 0, status = 0;
  // A 9000-character comment cannot fit in image 1's 8192-byte header.
  vif_write_header_string(s, 1, 1, "Comment", std::string(9000, 'c').c_str(), &err, &status);
  // The failure comes back from this later write, and the comparison after closing shows that no
  // byte of the file changed.
  EXPECT_EQ(write_floats(s, 2, {1, 1}, {0}), WriteDataError);
  close(s);
  EXPECT_EQ(slurp(path("r.vif")), after);
}

TEST_F(VifWriteData, AnArrayReadFromABlockIsWrittenBackInPlace) {
  int s = open("back.vif", "new");
  ASSERT_EQ(write_floats(s, 1, {1, 3}, {1, 2, 3}), 0);
  close(s);
  s = open("back.vif", "old");
  int err = 0, status = 0;
  std::vector<long> dim;
  std::size_t size = 0;
  void* data = nullptr;
  vif_read_data(s, 1, 1, &dim, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  // The array the read hands back is changed in place and passed back to the write for the same
  // image.
  static_cast<float*>(data)[1] = 20;
  vif_write_data(s, 1, 1, dim.data(), data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  close(s);
  // The same into another image of the file.
  s = open("back.vif", "old");
  // Clearing data makes the next read return a fresh array. This time it goes to image 2, which
  // was never written before.
  data = nullptr;
  vif_read_data(s, 1, 1, &dim, &size, &data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  vif_write_data(s, 2, 1, dim.data(), data, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  close(s);
  s = open("back.vif", "read");
  EXPECT_EQ(read_floats(s, 1), (std::vector<float>{1, 20, 3}));
  EXPECT_EQ(read_floats(s, 2), (std::vector<float>{1, 20, 3}));
  close(s);
}

TEST_F(VifWriteData, LongHeadersGrowToTheNextBoundary) {
  int s = open("long.vif", "new");
  int err = 0, status = 0;
  // 8300 characters cannot fit in 8192 bytes, so the header grows to the next multiple of 512:
  // above 8192, below 9216, and still ending in \r\n}\n.
  vif_write_header_string(s, 1, 1, "Comment", std::string(8300, 'c').c_str(), &err, &status);
  ASSERT_EQ(write_floats(s, 1, {1, 1}, {1}), 0);
  close(s);
  s = open("long.vif", "read");
  const long headersize = std::stol(value(s, 1, "VIF_HeaderSize"));
  EXPECT_GT(headersize, 8192);
  EXPECT_EQ(headersize % 512, 0);
  EXPECT_LT(headersize, 8192 + 1024);
  EXPECT_EQ(slurp(path("long.vif")).substr(headersize - 4, 4), "\r\n}\n");
  close(s);
}

TEST_F(VifWriteData, TemporaryFilesKeepTheirArrays) {
  int s = open("mem", "temp");
  {
    std::vector<float> transient = {1, 2, 3};
    ASSERT_EQ(write_floats(s, 1, {1, 3}, transient), 0);
    transient.assign(3, -1.0f); // the caller's array changes after the write
  }
  // Reading twice after the caller's array was overwritten still gives the values written, so the
  // stream kept its own copy.
  EXPECT_EQ(read_floats(s, 1), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(read_floats(s, 1), (std::vector<float>{1, 2, 3}));
  close(s);
}

TEST_F(VifWriteData, MalformedArraysAreRefused) {
  int s = open("m.vif", "new");
  int err = 0, status = 0;
  const float v = 1;
  // A negative size and a null dim array both fail with CouldNotWriteDimension.
  const long negative[] = {1, -2};
  vif_write_data(s, 1, 1, negative, &v, MFloat, &err, &status);
  EXPECT_EQ(err, CouldNotWriteDimension);
  vif_write_data(s, 1, 1, nullptr, &v, MFloat, &err, &status);
  EXPECT_EQ(err, CouldNotWriteDimension);
  const long one[] = {1, 1};
  // Memory type 11 has no conversion.
  vif_write_data(s, 1, 1, one, &v, 11, &err, &status);
  EXPECT_EQ(err, DataConversionFailed);
  vif_write_data_raw(s, 1, 1, one, &v, FloatIEEE128, 0, 1, 1, &err, &status);
  EXPECT_EQ(err, CouldNotWriteBinary);
  // Stream 40 is outside the range of streams.
  vif_write_data(40, 1, 1, one, &v, MFloat, &err, &status);
  EXPECT_EQ(err, InvalidStream);
  close(s);
}

} // namespace
