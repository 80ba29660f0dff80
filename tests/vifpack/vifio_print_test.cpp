// Listings of the file table and dumps of file headers, and the listing the
// open routines print under the debug flag.
#include <cstdio>
#include <string>

#include "vifio.hpp"
#include "vifio_test_util.hpp"

namespace {

class VifPrint : public VifTempDir {
protected:
  // Writes p.vif with two keys in image 1, closes it, and reopens it read-only as stream_, so
  // every listing shows what came back from disk.
  void SetUp() override {
    VifTempDir::SetUp();
    int err = 0, status = 0;
    int s = vif_open_data_file(path("p.vif").c_str(), "new", &err, &status);
    vif_write_header_string(s, 1, 1, "Title", "x", &err, &status);
    vif_write_header_string(s, 1, 1, "Dummy", "0", &err, &status);
    vif_close_data_file(s, &err, &status);
    stream_ = vif_open_data_file(path("p.vif").c_str(), "read", &err, &status);
    ASSERT_EQ(status, 0);
  }
  // Turns the debug flag off and frees all streams, so the next test starts with printing off and
  // no stream open.
  void TearDown() override {
    vifio_debug(0);
    vif_free_all();
    VifTempDir::TearDown();
  }
  // What a listing writes to a stream.
  template <typename Listing> std::string listed(Listing listing) {
    // Listings write to a FILE*, so a temporary file collects them; it is rewound and read back in
    // 4096-byte pieces.
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    listing(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    std::fclose(f);
    return text;
  }
  int stream_ = -1;
};

TEST_F(VifPrint, ShortFileTableListsStreamsChainsBlocksAndSymbols) {
  // Level 4 descends to symbols and shows the General block's VIF_DataKey-1 entry naming the image
  // chain. The short form, last argument 0, quotes each value.
  const std::string text = listed([](FILE* f) { EXPECT_EQ(vif_print_filetable(f, 4, 0), 0); });
  EXPECT_EQ(text, "Stream               = '0'\n"
                  " ChainKey            = 'General'\n"
                  "  BlockKey                = 'All'\n"
                  "   'VIF_DataKey-1' = 'Image.Psd'\n"
                  " ChainKey            = 'Image.Psd'\n"
                  "  BlockKey                = '1'\n");
  // Level 2 stops at chain keys.
  EXPECT_EQ(listed([](FILE* f) { vif_print_filetable(f, 2, 0); }),
            "Stream               = '0'\n"
            " ChainKey            = 'General'\n"
            " ChainKey            = 'Image.Psd'\n");
  // A null FILE* is refused with -1.
  EXPECT_EQ(vif_print_filetable(nullptr, 4, 1), -1);
}

TEST_F(VifPrint, LongFileTableNamesTheFileAndItsBlocks) {
  // The long form opens with a rule of 79 equals signs and prints values unquoted, among them the
  // full file name, version 2.00, the last block ID, and a binary file of this file itself.
  const std::string text = listed([](FILE* f) { vif_print_filetable(f, 4, 1); });
  EXPECT_EQ(text.rfind(std::string(79, '=') + "\nStream               = 0\n", 0), 0u) << text;
  EXPECT_NE(text.find("Name                 = " + path("p.vif") + "\n"), std::string::npos);
  EXPECT_NE(text.find("Version              = 2.00\n"), std::string::npos);
  EXPECT_NE(text.find("LastBlockInFile      = 1.Image.Psd\n"), std::string::npos);
  EXPECT_NE(text.find("BinaryFileName       = (this file)\n"), std::string::npos);
  EXPECT_NE(text.find("TextLen              = 8192\n"), std::string::npos);
}

TEST_F(VifPrint, DumpShowsHeadersOnDiskWithPositions) {
  const char* const keywords[] = {"title", "VIF_BinarySize", nullptr};
  // The dump reads headers from the file and prints only the keywords asked for, matched without
  // case and in key order, so VIF_BinarySize comes before Title.
  std::string text =
      listed([&](FILE* f) { EXPECT_EQ(vif_dump(f, stream_, 0, nullptr, nullptr, keywords), 0); });
  EXPECT_EQ(text, "file = " + path("p.vif") +
                      "\n"
                      "chain = General\n"
                      "  block = All\n"
                      "chain = Image.Psd\n"
                      "  block = 1\n"
                      "   VIF_BinarySize = 0\n"
                      "   Title = x\n");

  const char* const chains[] = {"image.psd", nullptr};
  const char* const title[] = {"Title", nullptr};
  // Level 1 adds positions in decimal and hex: the header and binary sections of each block, and
  // the key and value offsets of each symbol in the file.
  text = listed([&](FILE* f) { vif_dump(f, stream_, 1, chains, nullptr, title); });
  const std::string file = slurp(path("p.vif"));
  // The key offset is found in the raw file, and the value starts 8 bytes later, after the 5
  // characters of Title and the 3 of " = ".
  const std::size_t keypos = file.find("Title");
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "chain = Image.Psd\n"
                "  block = 1\n"
                "   HeaderBlockPos = 0 (0), Length = 8192 (0x2000)\n"
                "   BinaryBlockPos = 8192 (0x2000), Length = 0 (0)\n"
                "   Title = x\n"
                "    KeyPos = %zu (%#zx), Length = 5 (0x5)\n"
                "    ValPos = %zu (%#zx), Length = 1 (0x1)\n",
                keypos, keypos, keypos + 8, keypos + 8);
  EXPECT_EQ(text, "file = " + path("p.vif") + "\n" + expected);
  // Stream number 19 has no file open, so the dump returns -1.
  EXPECT_EQ(vif_dump(stdout, 19, 0, nullptr, nullptr, nullptr), -1);

  // The listing changed nothing: the image reads as before.
  int err = 0, status = 0;
  const char* value = nullptr;
  EXPECT_EQ(vif_read_header_string(stream_, 1, 1, "Title", &value, &err, &status), 1);
  EXPECT_STREQ(value, "x");
}

TEST_F(VifPrint, OpenAndSearchPrintTheTableUnderTheDebugFlag) {
  int err = 0, status = 0;
  // vif_search_stream finds the open stream for this name and mode and prints nothing while the
  // debug flag is clear.
  testing::internal::CaptureStdout();
  vif_search_stream(path("p.vif").c_str(), "read", &err, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  vifio_debug(1);
  testing::internal::CaptureStdout();
  // With debug set, the search still returns stream_ and prints the file table.
  EXPECT_EQ(vif_search_stream(path("p.vif").c_str(), "read", &err, &status), stream_);
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Stream               = 0\n"), std::string::npos);

  testing::internal::CaptureStdout();
  // A second open of the same file gets a new stream number, which the debug listing names.
  int second = vif_open_data_file(path("p.vif").c_str(), "read", &err, &status);
  text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Stream               = " + std::to_string(second) + "\n"),
            std::string::npos);
  vifio_debug(0);
}

} // namespace
