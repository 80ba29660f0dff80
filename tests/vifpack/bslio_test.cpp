/*
 * Writes small text headers into a directory per test and reads them back through the bsl
 * routines. open_bsl_file returns a stream number, or -1, and the header, range and data-spec
 * calls take that number until close_bsl_file ends it. A header holds two title lines, then pairs
 * of lines: ten numbers giving a memory's dimensions and frame count, then the name of its binary
 * file. The tests cover frame layout, many memories, malformed numbers, bad names and modes, and
 * key comparison.
 */
#include "bslio.hpp"
#include "fatal_expect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class BslFiles : public testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // The process id and the test name keep the directories of parallel runs and of single tests
    // apart; TearDown removes them.
    dir = fs::path(tmp ? tmp : "/tmp") /
          ("bslio_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir;
};

} // namespace

TEST_F(BslFiles, OneMemoryWithThreeFrames) {
  const std::string header = write(
      "A00000.000", "  first title \r\n\tsecond title\n256 128 3 0 0 0 0 0 0 0\nA00001.000\n");
  const int stream = open_bsl_file(header.c_str(), "read");
  ASSERT_GE(stream, 0);
  const char *first = nullptr, *second = nullptr;
  ASSERT_EQ(read_bsl_file_headers(stream, &first, &second), 0);
  EXPECT_STREQ(first, "first title");
  EXPECT_STREQ(second, "second title");
  long lo = 0, hi = 0;
  ASSERT_EQ(bsl_memory_range(stream, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 1);
  ASSERT_EQ(bsl_frame_range(stream, 1, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  for (long k = 1; k <= 3; ++k) {
    const BslDataSpec* data_spec = read_bsl_data_spec(stream, 1, k);
    ASSERT_NE(data_spec, nullptr);
    // Frames of 4-byte values lie back to back, so frame k starts at (k - 1) * 256 * 128 * 4
    // bytes, e.g. 131072 for frame 2.
    EXPECT_EQ(data_spec->BinaryFilePos, (k - 1) * 256 * 128 * 4);
    EXPECT_EQ(data_spec->BinaryFileLen, 256 * 128 * 4);
    EXPECT_EQ(data_spec->Dim[1], 256);
    EXPECT_EQ(data_spec->Dim[2], 128);
    // The binary file name is resolved in the header's own directory.
    EXPECT_EQ(data_spec->BinaryFileName, (dir / "A00001.000").string());
    EXPECT_EQ(data_spec->DataType, 9);
  }
  // Frame 4 and memory 2 lie outside the ranges just read, so both give null.
  EXPECT_EQ(read_bsl_data_spec(stream, 1, 4), nullptr);
  EXPECT_EQ(read_bsl_data_spec(stream, 2, 1), nullptr);
  EXPECT_EQ(close_bsl_file(stream), 0);
  // Once the stream is closed its number is invalid, and the title pointer is reset to null.
  EXPECT_EQ(read_bsl_file_headers(stream, &first, &second), -1);
  EXPECT_EQ(first, nullptr);
}

TEST_F(BslFiles, ElevenMemoriesEachGetTheirOwnEntry) {
  std::string text = "t\ns\n";
  // Memory m has m x 2 pixels and m frames in file Bm.000, so its dimension and frame count tell
  // the memories apart; memories 10 and 11 are checked below.
  for (int m = 1; m <= 11; ++m)
    text += std::to_string(m) + " 2 " + std::to_string(m) + " 0 0 0 0 0 0 0\nB" +
            std::to_string(m) + ".000\n";
  text += "4 4 1 0 0 0 0 0 0 0\n"; // indicator without file name: ignored
  const int stream = open_bsl_file(write("B00000.000", text).c_str(), "old");
  ASSERT_GE(stream, 0);
  long lo = 0, hi = 0;
  ASSERT_EQ(bsl_memory_range(stream, &lo, &hi), 0);
  EXPECT_EQ(hi, 11);
  for (long m : {10L, 11L}) {
    ASSERT_EQ(bsl_frame_range(stream, m, &lo, &hi), 0);
    EXPECT_EQ(hi, m);
    EXPECT_EQ(read_bsl_data_spec(stream, m, 1)->Dim[1], m);
  }
  EXPECT_EQ(close_bsl_file(stream), 0);
}

TEST_F(BslFiles, MalformedHeadersFailCleanly) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"one_line", "only a title\n"},
      {"nine_values", "t\ns\n256 128 3 0 0 0 0 0 0\nX.000\n"},
      {"no_frames", "t\ns\n256 128 0 0 0 0 0 0 0 0\nX.000\n"},
      {"negative_dim", "t\ns\n-256 128 1 0 0 0 0 0 0 0\nX.000\n"},
      {"overflowing_size", "t\ns\n4000000000 4000000000 2 0 0 0 0 0 0 0\nX.000\n"},
      {"huge_number", "t\ns\n99999999999999999999999 1 1 0 0 0 0 0 0 0\nX.000\n"},
  };
  // Each case breaks one rule: a missing second title, nine numbers, zero frames, a negative
  // dimension, a frame size that overflows, or a number beyond the range of long.
  for (const auto& c : cases)
    EXPECT_EQ(open_bsl_file(write(c.name, c.text).c_str(), "read"), -1) << c.name;
  // A text remainder counts as one more value: ten values.
  const int stream =
      open_bsl_file(write("remainder", "t\ns\n2 2 1 0 0 0 0 0 0 rest\nX.000\n").c_str(), "read");
  EXPECT_GE(stream, 0);
  close_bsl_file(stream);
}

TEST_F(BslFiles, BadNamesAndModes) {
  EXPECT_EQ(open_bsl_file((dir / "missing").string().c_str(), "read"), -1);
  const std::string header = write("C00000.000", "t\ns\n1 1 1 0 0 0 0 0 0 0\nC1.000\n");
  // Of the modes shown, read and old open a file, and append is refused.
  EXPECT_EQ(open_bsl_file(header.c_str(), "append"), -1);
  const std::string long_name = "/" + std::string(511, 'a');
  // A 512-character name, which also names no file, gives -1.
  EXPECT_EQ(open_bsl_file(long_name.c_str(), "read"), -1);
  EXPECT_EQ(close_bsl_file(-1), -1);
  // MaxBslFiles itself is out of range, as is a negative number.
  EXPECT_EQ(close_bsl_file(MaxBslFiles), -1);
}

TEST(BslKeys, ComparisonModes) {
  // Mode 2 compares as numbers and ignores case, mode 1 compares as text, and mode 0 also tells
  // case apart. Mode 3 does not exist and ends in the fatal path with a message on stdout.
  EXPECT_LT(compare_bsl_keys("9", "10", 2), 0); // numeric
  EXPECT_GT(compare_bsl_keys("9", "10", 1), 0); // text
  EXPECT_EQ(compare_bsl_keys("Abc", "aBC", 2), 0);
  EXPECT_NE(compare_bsl_keys("Abc", "aBC", 0), 0);
  EXPECT_TRUE(
      throws_fatal([] { compare_bsl_keys("a", "b", 3); }, stdout, "^compare: Invalid smode\n$"));
}
