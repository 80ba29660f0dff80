// Writing header values: number formats, keys kept when an image on disk gets
// a new value, deleting keys, settings, and the errors of each.
#include <string>
#include <vector>

#include "vifio.hpp"
#include "vifio_test_util.hpp"

namespace {

class VifWriteHeader : public VifTempDir {
 protected:
  void TearDown() override {
    vif_free_all();
    vif_general_block(0);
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
  std::string get(int stream, long number, const char* key) {
    int err = 0, status = 0;
    const char* text = nullptr;
    if (!vif_read_header_string(stream, number, 1, key, &text, &err, &status) || status) return "(missing)";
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
  const Case cases[] = {
      {"Zero", 0.0f, nullptr, "0"},
      {"Tenth", 0.1f, nullptr, "0.1"},
      {"Tiny", 1e-10f, nullptr, "1e-10"},
      {"Digits", 123456789.0f, nullptr, "1.234568e+08"},
      {"Negative", -2.5f, nullptr, "-2.5"},
      {"Millimetre", 0.001f, "mm", "1_mm"},
  };
  for (const Case& c : cases) {
    if (c.unit)
      EXPECT_EQ(vif_write_header_unit(s, 1, 1, c.key, c.value, c.unit, &err, &status), 1) << c.key;
    else
      EXPECT_EQ(vif_write_header_float(s, 1, 1, c.key, c.value, &err, &status), 1) << c.key;
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(vif_write_header_long(s, 1, 1, "Count", -1234567890123L, &err, &status), 1);
  EXPECT_EQ(vif_write_header_line(s, 1, 1, "Line", "a line", &err, &status), 1);
  // A unit that is not one fails without storing anything.
  EXPECT_EQ(vif_write_header_unit(s, 1, 1, "Bad", 1.0f, "xyz", &err, &status), 0);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(err, NumberConversionFailed);
  close(s);

  s = open("n.vif", "read");
  for (const Case& c : cases) EXPECT_EQ(get(s, 1, c.key), c.text) << c.key;
  EXPECT_EQ(get(s, 1, "Count"), "-1234567890123");
  EXPECT_EQ(get(s, 1, "Line"), "a line");
  EXPECT_EQ(get(s, 1, "Bad"), "(missing)");
  close(s);
}

TEST_F(VifWriteHeader, ValueWrittenToAnImageOnDiskKeepsItsOtherKeys) {
  int s = open("k.vif", "new");
  int err = 0, status = 0;
  for (long number : {1L, 2L}) {
    vif_write_header_string(s, number, 1, "Title", ("image " + std::to_string(number)).c_str(), &err, &status);
    vif_write_header_float(s, number, 1, "Dummy", 0.0f, &err, &status);
  }
  close(s);
  const std::string before = slurp(path("k.vif"));

  s = open("k.vif", "old");
  EXPECT_EQ(vif_write_header_float(s, 1, 1, "Dummy", -1.0f, &err, &status), 1);
  EXPECT_EQ(vif_write_header_string(s, 1, 1, "Comment", "added", &err, &status), 1);
  close(s);
  const std::string after = slurp(path("k.vif"));
  EXPECT_EQ(after.size(), before.size());  // rewritten in place
  EXPECT_EQ(after.substr(8192), before.substr(8192));  // image 2 untouched

  s = open("k.vif", "read");
  EXPECT_EQ(get(s, 1, "Title"), "image 1");
  EXPECT_EQ(get(s, 1, "Dummy"), "-1");
  EXPECT_EQ(get(s, 1, "Comment"), "added");
  EXPECT_EQ(get(s, 2, "Title"), "image 2");
  EXPECT_EQ(get(s, 2, "Dummy"), "0");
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
  EXPECT_EQ(vif_delete_key(s, 1, 1, "NoSuchKey", &err, &status), 0);
  EXPECT_EQ(err, CouldNotDeleteString);
  // An image that is not there: nothing to do.
  EXPECT_EQ(vif_delete_key(s, 9, 1, "Title", &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vif_delete_key(30, 1, 1, "Title", &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  close(s);

  const std::string bytes = slurp(path("d.vif"));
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
  EXPECT_EQ(vif_write_header_string(s, 1, 1, "Title", "u", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  EXPECT_EQ(vif_write_header_long(-3, 1, 1, "N", 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(vif_write_header_long(s + 1, 1, 1, "N", 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(get(s, 1, "Title"), "t");
  close(s);
}

TEST_F(VifWriteHeader, SettingsAndLimits) {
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
  vif_set_datatype(0);
  vif_set_datacompression(0);
  vif_set_datavalueoffset(0);
  vif_set_bsl_input_byteorder(0);
  EXPECT_EQ(vif_maxfiles(), 20);
  EXPECT_EQ(vif_maxkeylen(), 64);
  EXPECT_EQ(vif_maxvallen(), 2048);
  EXPECT_EQ(vif_maxlinlen(), 1023);
  EXPECT_EQ(vif_maxdatachains(), 20);
  EXPECT_EQ(vif_buffersize(), 512);
  EXPECT_EQ(vif_maxdimensions(), 512);
  EXPECT_STREQ(vif_dataformat_version(), "2.42");
}

}  // namespace
