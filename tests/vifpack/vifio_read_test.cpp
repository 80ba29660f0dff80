// Reading header values: existence, number ranges, strings, lines, long and
// float expressions, the general block as fallback, and the errors of each.
#include <string>
#include <vector>

#include "vifio.hpp"
#include "vifio_test_util.hpp"

namespace {

class VifReadHeader : public VifTempDir {
 protected:
  void TearDown() override {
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
    ASSERT_EQ(vif_write_header_string(stream, number, memnum, key, value, &err, &status), 1) << key;
  }
};

TEST_F(VifReadHeader, ValuesRoundTripAsStringsLinesLongsAndFloats) {
  int s = open("a.vif", "new");
  put(s, 1, 1, "Title", "test image; {braces} \\ and more");
  put(s, 1, 1, "Dim_1", "2*50");
  put(s, 1, 1, "Quarter", "1/4");
  put(s, 1, 1, "Bad", "abc");
  put(s, 1, 1, "Long", std::string(1500, 'x').c_str());
  close(s);

  s = open("a.vif", "read");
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
  EXPECT_EQ(std::string(line.data()), std::string(VifMaxLinLen, 'x'));

  // A value that does not convert: result 1, status failure.
  n = 7;
  EXPECT_EQ(vif_read_header_long(s, 1, 1, "Bad", &n, &err, &status), 1);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(err, NumberConversionFailed);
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
  const Case cases[] = {
      {s, 1, "NoSuchKey", 0, CouldNotFindSymbol},
      {s, 2, "Title", 0, CouldNotFindHeader},
      {20, 1, "Title", 1, InvalidStream},
      {-1, 1, "Title", 1, InvalidStream},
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
  for (long number : {3L, 10L, 7L}) put(s, number, 1, "Title", "x");
  put(s, 4, -1, "Title", "variance");
  close(s);

  s = open("r.vif", "read");
  int err = 0, status = -1;
  EXPECT_EQ(vif_test_header(s, 10, 1, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vif_test_header(s, 4, 1, &err, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vif_test_header(s, 4, -1, &err, &status), 1);
  EXPECT_EQ(vif_test_header(25, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);

  long min = 0, max = 0;
  EXPECT_EQ(vif_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(min, 3);
  EXPECT_EQ(max, 10);
  EXPECT_EQ(vif_search_minmax_number(s, 2, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(min, -1);
  EXPECT_EQ(max, -2);
  EXPECT_EQ(vif_search_minmax_number(s + 1, 1, &min, &max, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  close(s);
}

TEST_F(VifReadHeader, NegativeImageNumbersAreOrderedNumerically) {
  int s = open("n.vif", "new");
  for (long number : {-2L, 12L, -10L, 3L}) put(s, number, 1, "Title", "x");
  long min = 0, max = 0;
  int err = 0, status = 0;
  EXPECT_EQ(vif_search_minmax_number(s, 1, &min, &max, &err, &status), 1);
  EXPECT_EQ(min, -10);
  EXPECT_EQ(max, 12);
  close(s);
}

}  // namespace
