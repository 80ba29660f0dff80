/*
 * Tests the VIF data-file layer: the table of streams that opening and closing share, how blocks
 * are located when a file is opened, block activation for reading and writing, compressed files
 * and blocks, and how damaged or hostile input is handled. The helpers build header sections and
 * data blocks byte by byte, so the scanner can be given exact layouts and offsets. The fixture
 * frees every stream after each test, which is why the tests can expect their first open to get
 * stream 0. Many tests capture stderr to check the warnings the scanner prints. The randomized
 * tests check that an open either fails and leaves the file's bytes alone, or that every block it
 * finds can be activated or refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cmpr.hpp"
#include "vifio_history.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"
#include "vifpack/vifio_test_util.hpp"

namespace {

// A header section of exactly total bytes (padding with spaces).
std::string header(const std::vector<std::pair<std::string, std::string>>& symbols,
                   std::size_t total) {
  // The section is the opening "{\r\n", one "key = value ;\r\n" line per symbol, space padding,
  // then the 4-byte "\r\n}\n". The padding is total minus the text so far minus 4. With no symbols
  // and total 512, that is 3 + 505 + 4 bytes. The symbols plus 7 bytes must fit in total.
  std::string h = "{\r\n";
  for (const auto& [k, v] : symbols)
    h += k + " = " + v + " ;\r\n";
  h += std::string(total - h.size() - 4, ' ');
  return h + "\r\n}\n";
}

// Gives a header of hlen bytes with the block ID "<number>.Image.Psd" and VIF_BinarySize blen,
// followed by blen 'b' bytes. The extra symbols come after the two fixed ones, so a test can add a
// second, conflicting VIF_BinarySize.
std::string data_block(long number, std::size_t hlen, std::size_t blen,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> s = {
      {"VIF_DataBlockID", std::to_string(number) + ".Image.Psd"},
      {"VIF_BinarySize", std::to_string(blen)}};
  s.insert(s.end(), extra.begin(), extra.end());
  return header(s, hlen) + std::string(blen, 'b');
}

// Holds the stream index, or -1 when the open fails, together with the error code and status that
// the open call reports.
struct Opened {
  int stream, err, status;
};

Opened open_file(const std::string& name, const char* mode) {
  Opened o{};
  o.stream = vif_open_data_file(name.c_str(), mode, &o.err, &o.status);
  return o;
}

// Folds the close result into one value for ASSERT_EQ: 0 when the status is 0, otherwise the error
// code.
int close_file(int stream) {
  int err = 0, status = 0;
  vif_close_data_file(stream, &err, &status);
  return status == 0 ? 0 : err;
}

// Data blocks located in the file (damaged ones that are only known by
// their identity not counted).
std::size_t count_blocks(int stream) {
  // Counts the blocks of every chain except the general one, skipping blocks flagged Damaged.
  std::size_t n = 0;
  for (const auto& [key, chain] : vif_file(stream)->ChainList)
    if (key != GENERAL_CHAIN_KEY)
      for (const auto& [blockkey, block] : chain.BlockList)
        n += block.Flags.Damaged ? 0 : 1;
  return n;
}

// Value i sits at index i, so a read-back at the wrong offset shows up as a mismatch.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(i);
  return v;
}

} // namespace

// Fixture on a temporary directory. TearDown frees all streams before the directory is removed, so
// no entry or open channel carries over into the next test.
class VifTable : public VifTempDir {
protected:
  void TearDown() override {
    vif_free_all();
    VifTempDir::TearDown();
  }
  // Writes images 1..count of memory 1 (4 x 2 floats) into a new file.
  void write_images(const std::string& name, int count) {
    // An ASSERT_* that fails here returns only from this helper. The calling test goes on unless
    // it checks for the failure itself.
    Opened o = open_file(name, "new");
    ASSERT_GE(o.stream, 0);
    for (int i = 1; i <= count; ++i) {
      auto data = ramp(8);
      // In {2, 4, 2}, the first 2 is the number of dimensions and 4 and 2 are the sizes. Later
      // tests read these back as Dim_1 = 4 and Dim_2 = 2.
      ASSERT_EQ(write_float_block(o.stream, i, 1, {2, 4, 2}, data), 0);
    }
    ASSERT_EQ(close_file(o.stream), 0);
  }
};

// Streams are handed out in order from 0 until the table is full. One more open fails with
// NoMoreStreamsAvailable, and after stream 7 is closed the next open gets slot 7 again.
TEST_F(VifTable, StreamsRunOutAndComeBack) {
  std::vector<int> streams;
  for (int i = 0; i < VifMaxFiles; ++i) {
    std::string name = path("f");
    name += std::to_string(i);
    Opened o = open_file(name, "new");
    ASSERT_EQ(o.stream, i);
    streams.push_back(o.stream);
  }
  Opened extra = open_file(path("extra"), "new");
  EXPECT_EQ(extra.stream, -1);
  EXPECT_EQ(extra.err, NoMoreStreamsAvailable);
  EXPECT_EQ(extra.status, vif_status_error);
  EXPECT_EQ(close_file(streams[7]), 0);
  EXPECT_EQ(open_file(path("extra"), "new").stream, 7);
  // Closing the indexes -1 and 25 reports success.
  EXPECT_EQ(close_file(-1), 0);
  EXPECT_EQ(close_file(25), 0);
}

// Each failing open must leave no table entry, whether the file is missing, the mode is unknown,
// the file is empty but opened "old", or it starts with a BSL header. The loop below checks every
// slot.
TEST_F(VifTable, OpenFailuresLeaveNoEntry) {
  Opened o = open_file(path("missing.vif"), "read");
  EXPECT_EQ(o.stream, -1);
  EXPECT_EQ(o.err, CouldNotOpenFile);
  o = open_file(path("x.vif"), "sideways");
  EXPECT_EQ(o.err, CouldNotOpenFile);
  spit(path("empty.vif"), "");
  o = open_file(path("empty.vif"), "old");
  EXPECT_EQ(o.err, CouldNotFindHeader);
  spit(path("bsl.dat"), "000 BSL header\n");
  o = open_file(path("bsl.dat"), "read");
  EXPECT_EQ(o.err, CannotOpenAsBslFile);
  for (int i = 0; i < VifMaxFiles; ++i)
    EXPECT_EQ(vif_file(i), nullptr);
  // The empty file opens with "any", and writing starts at offset 0.
  o = open_file(path("empty.vif"), "any");
  ASSERT_EQ(o.stream, 0);
  auto data = ramp(8);
  ASSERT_EQ(write_float_block(o.stream, 1, 1, {2, 4, 2}, data), 0);
  ASSERT_EQ(close_file(o.stream), 0);
  // The first 36 bytes are "{\r\n" (3) plus the 33-byte block-ID line. So the data block starts at
  // offset 0, with no general block in front of it.
  EXPECT_EQ(slurp(path("empty.vif")).substr(0, 36), "{\r\nVIF_DataBlockID = 1.Image.Psd ;\r\n");
}

// One file under two names is never read through one entry and written
// through another; the file keeps its bytes.
TEST_F(VifTable, OneFileIsNotReadAndWrittenUnderTwoNames) {
  // The symlink gives the same file a second name. Each pair below includes a mode that may write,
  // and the second open must be refused with IncompatibleOpeningModes whichever order the modes
  // come in. After the first stream is closed, the file's bytes must still be the same.
  write_images(path("a.vif"), 2);
  const std::string before = slurp(path("a.vif"));
  std::filesystem::create_symlink(path("a.vif"), path("link.vif"));
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"read", "new"}, {"read", "any"}, {"read", "old"}, {"any", "read"}, {"old", "new"}};
  for (const Case& c : cases) {
    Opened first = open_file(path("a.vif"), c.first);
    ASSERT_GE(first.stream, 0) << c.first;
    Opened second = open_file(path("link.vif"), c.second);
    EXPECT_EQ(second.stream, -1) << c.first << " then " << c.second;
    EXPECT_EQ(second.err, IncompatibleOpeningModes);
    EXPECT_EQ(close_file(first.stream), 0);
    EXPECT_EQ(slurp(path("a.vif")), before) << c.first << " then " << c.second;
  }
  // Two readers are fine.
  Opened r1 = open_file(path("a.vif"), "read"), r2 = open_file(path("link.vif"), "read");
  EXPECT_GE(r1.stream, 0);
  EXPECT_GE(r2.stream, 0);
}

// Each block written by write_images takes 8704 bytes: an 8192-byte header and a 512-byte binary
// section holding the 32 bytes of data. So block 2 starts at 8704, and its binary part starts at
// 8704 + 8192.
TEST_F(VifTable, ReadBackAndActivation) {
  write_images(path("three.vif"), 3);
  Opened o = open_file(path("three.vif"), "read");
  ASSERT_EQ(o.stream, 0);
  Data_File* file = vif_file(o.stream);
  EXPECT_EQ(count_blocks(o.stream), 3u);
  // Three blocks were read, so the next sequence number is 4.
  EXPECT_EQ(file->NextSequenceNumber, 4u);
  EXPECT_EQ(block_id(file->LastBlockInFile), "3.Image.Psd");
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  ASSERT_EQ(open_read_block(o.stream, 2, 1, &block, &err, &status), 0);
  EXPECT_EQ(block->TextPos, 8704u);
  EXPECT_EQ(block->BinaryPos, 8704u + 8192u);
  EXPECT_EQ(block->BinaryLen, 512u);
  EXPECT_STREQ(search_general(block, "Dim_1"), "4");
  EXPECT_STREQ(search_string(block, "HeaderID"), "EH:000002:000000:000000");
  // A missing image or memory returns 1 with CouldNotFindHeader. A bad stream index, an empty slot
  // or a write on a read-only file returns -1.
  EXPECT_EQ(open_read_block(o.stream, 9, 1, &block, &err, &status), 1);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(open_read_block(o.stream, 1, 5, &block, &err, &status), 1);
  EXPECT_EQ(open_read_block(30, 1, 1, &block, &err, &status), -1);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(open_read_block(3, 1, 1, &block, &err, &status), -1);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(open_write_block(o.stream, 1, 1, &block, &err, &status), -1);
  EXPECT_EQ(err, FileIsNotWritable);

  // Same name twice: two streams, the search finds the first one.
  Opened again = open_file(path("three.vif"), "read");
  EXPECT_EQ(again.stream, 1);
  EXPECT_EQ(vif_search_stream(path("three.vif").c_str(), "read", &err, &status), 0);
  EXPECT_EQ(status, vif_status_success);
  EXPECT_EQ(vif_search_stream(path("three.vif").c_str(), "old", &err, &status), 0);
  EXPECT_EQ(err, IncompatibleOpeningModes);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(vif_search_stream(path("other.vif").c_str(), "read", &err, &status), -1);
  EXPECT_EQ(status, vif_status_success);
}

// A damaged block hides what follows it: the file is read up to it, but not
// written, since new blocks would go over the damaged part.
TEST_F(VifTable, DamagedThirdBlockKeepsTheFirstTwoAndRefusesWriting) {
  std::string name = path("damaged.vif");
  write_images(name, 3);
  std::string bytes = slurp(name);
  // 2 * 8704 = 17408 is where the third block starts, shown in the warning as 0x4400.
  bytes[2 * 8704] = 'X'; // the third header no longer starts with '{'
  spit(name, bytes);
  testing::internal::CaptureStderr();
  Opened o = open_file(name, "read");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  EXPECT_NE(err.find("\n   VIF FILE WARNING\n   Expecting EOF or header start\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("   File position: 17408 (0x4400)\n   Last block ID: 2.Image.Psd\n"),
            std::string::npos);
  // Numbers beyond the blocks found may lie in the damaged part.
  long next = 0;
  int errval = 0, status = 0;
  // Image 2 lies inside the blocks that were found, so the search returns 1 and gives 2. Image 3
  // could lie in the unreadable part, so that search returns 0 with BadDataBlock instead of a
  // number.
  EXPECT_EQ(vif_search_next_number(o.stream, 1, 2, 1, &next, &errval, &status), 1);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(vif_search_next_number(o.stream, 1, 3, 1, &next, &errval, &status), 0);
  EXPECT_EQ(errval, BadDataBlock);
  close_file(o.stream);
  // Both modes that may write are refused with ErrorLocatingBlocks and a message naming the
  // position, because new blocks would be appended over the damaged bytes. The final check shows
  // the file was left untouched.
  for (const char* mode : {"old", "any"}) {
    testing::internal::CaptureStderr();
    o = open_file(name, mode);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.stream, -1) << mode;
    EXPECT_EQ(o.err, ErrorLocatingBlocks) << mode;
    EXPECT_NE(
        err.find(
            "ERROR: " + name +
            " cannot be read consistently from position 17408 on; refusing to write into it\n"),
        std::string::npos)
        << err;
  }
  EXPECT_EQ(slurp(name), bytes);
}

// Numbers in headers are checked before they become seeks or lengths.
TEST_F(VifTable, HostileBlocksStopTheScan) {
  // The good block takes 1024 bytes (a 512-byte header and 512 binary bytes). Each case appends
  // one bad second block, so the scan has to keep block 1 and stop there.
  const std::string good = data_block(1, 512, 512);
  struct Case {
    const char* name;
    std::string second;
    const char* warning;
  } cases[] = {
      {"size beyond the file", data_block(2, 512, 0, {{"VIF_BinarySize", "99999999"}}),
       "Binary section exceeds the end of the file"},
      {"negative size",
       header({{"VIF_DataBlockID", "2.Image.Psd"}, {"VIF_BinarySize", "-512"}}, 512),
       "Invalid binary size"},
      {"overflowing size",
       header({{"VIF_DataBlockID", "2.Image.Psd"}, {"VIF_BinarySize", "184467440737095516160"}},
              512),
       "Invalid binary size"},
      {"garbage size", header({{"VIF_DataBlockID", "2.Image.Psd"}, {"VIF_BinarySize", "2*x"}}, 512),
       "Invalid binary size"},
      {"no end marker", "{\r\nVIF_DataBlockID = 2.Image.Psd ;\r\nVIF_BinarySize = 0 ;\r\n   ",
       "Error reading header values"},
      {"end marker missing at boundary",
       "{\r\nVIF_DataBlockID = 2.Image.Psd ;\r\nVIF_BinarySize = 0 ;\r\nTitle = x ;\r\n\r\n}x",
       "Error reading header values"},
      {"external file without position",
       header({{"VIF_DataBlockID", "2.Image.Psd"},
               {"VIF_BinarySize", "0"},
               {"VIF_BinaryFileName", "x"}},
              512),
       "Missing binary file position"},
      {"block ID without chain", header({{"VIF_DataBlockID", "2"}, {"VIF_BinarySize", "0"}}, 512),
       "Invalid block ID"},
  };
  for (const auto& c : cases) {
    std::string name = path("hostile.vif");
    spit(name, good + c.second);
    testing::internal::CaptureStderr();
    Opened o = open_file(name, "read");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(o.stream, 0) << c.name;
    EXPECT_EQ(count_blocks(o.stream), 1u) << c.name;
    EXPECT_NE(err.find(c.warning), std::string::npos) << c.name << ": " << err;
    // Image 2 is there but cannot be read: not a missing image.
    int errval = 0, status = 0;
    testing::internal::CaptureStderr();
    // The scan stopped at image 2, so asking for it gives BadDataBlock rather than the result for
    // a missing image. A null block pointer is passed because only the error is checked.
    EXPECT_EQ(open_read_block(o.stream, 2, 1, nullptr, &errval, &status), -1) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(errval, BadDataBlock) << c.name;
    close_file(o.stream);
  }
}

TEST_F(VifTable, GeneralBlockBoundaryAndCount) {
  // A general block that asks for 1024-byte blocks.
  std::string name = path("b1024.vif");
  // The general block sets the boundary to 1024, and each section that follows is a multiple of
  // it. The general block also takes a sequence number: with two data blocks, the next number is
  // 4.
  std::string file =
      header({{"VIF_DataFormatVersion", "2.42"}, {"VIF_BlockBoundary", "1024"}}, 1024) +
      data_block(1, 1024, 1024) + data_block(2, 1024, 0);
  spit(name, file);
  Opened o = open_file(name, "read");
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(vif_file(o.stream)->BlockBoundary, 1024u);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  EXPECT_EQ(vif_file(o.stream)->NextSequenceNumber, 4u);
  close_file(o.stream);

  // Written with a general block: the count is rewritten in place.
  vif_general_block(1);
  write_images(path("general.vif"), 3);
  vif_general_block(0);
  std::string bytes = slurp(path("general.vif"));
  EXPECT_EQ(bytes.size(), 8192u + 3 * 8704u);
  // The count is padded with spaces, so a larger count can be written over it in place without
  // moving the blocks after it. Appending block 4 in "old" mode updates it to 4.
  EXPECT_NE(bytes.find("VIF_DataBlocks = 3            ;\r\n"), std::string::npos);
  o = open_file(path("general.vif"), "old");
  ASSERT_EQ(o.stream, 0);
  EXPECT_FALSE(vif_file(o.stream)->Flags.NoGeneralHeader);
  EXPECT_EQ(count_blocks(o.stream), 3u);
  auto data = ramp(8);
  ASSERT_EQ(write_float_block(o.stream, 4, 1, {2, 4, 2}, data), 0);
  close_file(o.stream);
  EXPECT_NE(slurp(path("general.vif")).find("VIF_DataBlocks = 4            ;\r\n"),
            std::string::npos);

  // An unreadable version is refused instead of ending the program.
  spit(name, header({{"VIF_DataFormatVersion", "none"}}, 512));
  testing::internal::CaptureStderr();
  o = open_file(name, "read");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.err, ErrorReadingGeneralBlock);
}

TEST_F(VifTable, UnalignedFilesAreReadWithBoundaryOne) {
  // Version 1: no general block, no VIF_ keys, blocks of any length.
  std::string v1 =
      "{\nImage = 1 ;\nSize = 5 ;\nDim_1 = 5 ;\n}\n12345{\nHeaderID = EH:000002:000000:000000 ;\n"
      "Size = 3 ;\n}\nabc";
  spit(path("v1.vif"), v1);
  Opened o = open_file(path("v1.vif"), "read");
  ASSERT_EQ(o.stream, 0);
  Data_File* file = vif_file(o.stream);
  EXPECT_EQ(file->BlockBoundary, 1u);
  EXPECT_EQ(version2str(file->Version), "1.00");
  EXPECT_EQ(count_blocks(o.stream), 2u);
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  ASSERT_EQ(open_read_block(o.stream, 2, 1, &block, &err, &status), 0);
  EXPECT_EQ(block->BinaryPos, v1.size() - 3);
  EXPECT_EQ(block->BinaryLen, 3u);
  close_file(o.stream);

  // Version 2 blocks that are not aligned: INFO line, boundary 1.
  std::string v2 = "{\r\nVIF_DataBlockID = 1.Image.Psd ;\r\nVIF_BinarySize = 4 ;\r\n}\n1234" +
                   data_block(2, 512, 0);
  spit(path("v2.vif"), v2);
  testing::internal::CaptureStderr();
  o = open_file(path("v2.vif"), "read");
  std::string msg = testing::internal::GetCapturedStderr();
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  EXPECT_EQ(vif_file(o.stream)->BlockBoundary, 1u);
  EXPECT_NE(msg.find("This is not a multiple of the block boundary 512\n"), std::string::npos)
      << msg;
  EXPECT_NE(msg.find("\nINFO: Reading the file " + path("v2.vif") + " with block boundary 1.\n\n"),
            std::string::npos);
  close_file(o.stream);

  // An unaligned block followed by one whose header ends at 512: the first
  // block ends at its own end marker, not at the aligned one of the second.
  const std::string first =
      "{\r\nVIF_DataBlockID = 1.Image.Psd ;\r\nVIF_BinarySize = 4 ;\r\n}\n1234";
  spit(path("v3.vif"), first + data_block(2, 512 - first.size(), 16));
  testing::internal::CaptureStderr();
  o = open_file(path("v3.vif"), "read");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  ASSERT_EQ(open_read_block(o.stream, 1, 1, &block, &err, &status), 0);
  EXPECT_EQ(block->BinaryPos, first.size() - 4);
  ASSERT_EQ(open_read_block(o.stream, 2, 1, &block, &err, &status), 0);
  EXPECT_EQ(block->TextPos, first.size());
  EXPECT_EQ(block->BinaryPos, 512u);
  close_file(o.stream);
}

TEST_F(VifTable, CompressedFiles) {
  std::string name = path("images.vif.gz");
  write_images(name, 2);
  std::string packed = slurp(name);
  ASSERT_GT(packed.size(), 2u);
  // A name ending in ".gz" gets a gzip file, which starts with the bytes 0x1f 0x8b, and no
  // ".partial" file is left behind. The gzip -t check runs only when a gzip tool is installed.
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_FALSE(std::filesystem::exists(name + ".partial"));
  if (std::system("gzip --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("gzip -t '" + name + "'").c_str()), 0);
  }
  Opened o = open_file(name, "read");
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  close_file(o.stream);
  // The inflated copy kept from that reading serves only the same file: one
  // written again under the name is inflated again.
  write_images(name, 3);
  o = open_file(name, "read");
  EXPECT_EQ(count_blocks(o.stream), 3u);
  close_file(o.stream);
  // A compressed file is opened only for reading. The modes that may write are refused with
  // CouldNotOpenFile.
  o = open_file(name, "old");
  EXPECT_EQ(o.err, CouldNotOpenFile);
  o = open_file(name, "any");
  EXPECT_EQ(o.err, CouldNotOpenFile);
  // ".Z" names hold a zlib stream.
  write_images(path("images.Z"), 2);
  std::string zpacked = slurp(path("images.Z"));
  // The low four bits of a zlib stream's first byte give its method, and 8 means deflate.
  EXPECT_EQ(static_cast<unsigned char>(zpacked[0]) & 0x0f, 8);
  o = open_file(path("images.Z"), "read");
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 2u);
  close_file(o.stream);

  // A cut compressed file fails instead of losing the images after the cut.
  spit(path("cut.vif.gz"), packed.substr(0, packed.size() / 2));
  testing::internal::CaptureStderr();
  o = open_file(path("cut.vif.gz"), "read");
  std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.stream, -1);
  EXPECT_EQ(o.err, CompressionError);
  EXPECT_NE(msg.find("cmpr_inflatefile errval=-3 (invalid or incomplete deflate data)"),
            std::string::npos);
  EXPECT_EQ(vif_file(0), nullptr);
}

// Files of several compression pieces: one gzip stream that gzip and
// Python's gzip read as the uncompressed file, and the program reads back.
TEST_F(VifTable, LargeCompressedFilesAreOneGzipStream) {
  // 1024 * 700 floats is 2,867,200 bytes per image, three times over. The same images also go into
  // an uncompressed file, so Python can compare the inflated gzip file with it byte for byte.
  std::vector<float> data(1024 * 700);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<float>(i % 1009) * 0.25f;
  for (const char* name : {"big.vif", "big.vif.gz"}) {
    Opened o = open_file(path(name), "new");
    ASSERT_GE(o.stream, 0);
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(write_float_block(o.stream, i, 1, {2, 1024, 700}, data), 0);
    ASSERT_EQ(close_file(o.stream), 0);
  }
  const std::string gz = path("big.vif.gz");
  EXPECT_EQ(std::system(("gzip -t '" + gz + "'").c_str()), 0);
  const std::string cmd =
      "/usr/bin/python3 -c 'import gzip, sys; "
      "sys.exit(gzip.open(sys.argv[1]).read() != open(sys.argv[2], \"rb\").read())' '" +
      gz + "' '" + path("big.vif") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Opened o = open_file(gz, "read");
  ASSERT_EQ(o.stream, 0);
  EXPECT_EQ(count_blocks(o.stream), 3u);
  int err = 0, status = 0;
  std::vector<long> dim;
  std::size_t size = 0;
  void* back = nullptr;
  // Image 3 is the last one written, so reading it back also covers the compression pieces that
  // come after the first.
  vif_read_data(o.stream, 3, 1, &dim, &size, &back, MFloat, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::memcmp(back, data.data(), data.size() * sizeof(float)), 0);
  close_file(o.stream);
}

TEST_F(VifTable, CompressedBlocksAndIncompressibleData) {
  std::string name = path("blocks.vif");
  Opened o = open_file(name, "new");
  std::vector<float> smooth(4096, 1.0f);
  // 4096 equal floats (16384 bytes) shrink into a compressed binary part of 512 bytes that starts
  // with the gzip magic byte.
  ASSERT_EQ(write_float_block(o.stream, 1, 1, {2, 64, 64}, smooth, CMPR_GZIP), 0);
  std::mt19937 gen(5);
  std::vector<float> noise(64);
  for (auto& v : noise)
    v = static_cast<float>(gen());
  // Data that do not shrink are stored uncompressed, not lost.
  ASSERT_EQ(write_float_block(o.stream, 2, 1, {2, 8, 8}, noise, CMPR_GZIP), 0);
  ASSERT_EQ(close_file(o.stream), 0);

  o = open_file(name, "read");
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  ASSERT_EQ(open_read_block(o.stream, 1, 1, &block, &err, &status), 0);
  EXPECT_STREQ(search_string(block, "Compression"), "GzipCompression");
  EXPECT_EQ(block->BinaryLen, 512u);
  std::string bytes = slurp(name);
  EXPECT_EQ(static_cast<unsigned char>(bytes[block->BinaryPos]), 0x1f);
  std::vector<float> back(4096);
  // The compressed part is inflated directly from the stream's channel, starting at BinaryPos and
  // reading BinaryLen bytes.
  std::fseek(vif_file(o.stream)->Channel, static_cast<long>(block->BinaryPos), SEEK_SET);
  ASSERT_EQ(cmpr_frinflate(back.data(), back.size() * 4, vif_file(o.stream)->Channel,
                           block->BinaryLen, CMPR_GZIP, nullptr, nullptr),
            0);
  EXPECT_EQ(back, smooth);
  ASSERT_EQ(open_read_block(o.stream, 2, 1, &block, &err, &status), 0);
  EXPECT_STREQ(search_string(block, "Compression"), "None");
  EXPECT_EQ(std::memcmp(bytes.data() + block->BinaryPos, noise.data(), 256), 0);
}

TEST_F(VifTable, RewritingInPlace) {
  std::string name = path("rewrite.vif");
  write_images(name, 2);
  Opened o = open_file(name, "old");
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  // New header values keep the keys already on disk.
  ASSERT_EQ(open_write_block(o.stream, 1, 1, &block, &err, &status), 0);
  insert_string(block, "Title", "renamed");
  block->Flags.HeaderChanged = 1;
  ASSERT_EQ(open_read_block(o.stream, 2, 1, &block, &err, &status), 0);
  ASSERT_EQ(open_read_block(o.stream, 1, 1, &block, &err, &status), 0);
  EXPECT_STREQ(search_string(block, "Title"), "renamed");
  EXPECT_STREQ(search_string(block, "Dim_2"), "2");
  // A larger array does not fit into the old binary section.
  auto big = ramp(1000);
  // 1000 floats need 4000 bytes, more than block 1's 512-byte binary part, so the write fails with
  // WriteDataError. The file stays 2 * 8704 bytes long, and block 2 is still at 8704.
  EXPECT_EQ(write_float_block(o.stream, 1, 1, {1, 1000}, big), WriteDataError);
  close_file(o.stream);
  std::string bytes = slurp(name);
  EXPECT_EQ(bytes.size(), 2 * 8704u);
  EXPECT_EQ(bytes.substr(8704, 36), "{\r\nVIF_DataBlockID = 2.Image.Psd ;\r\n");
}

TEST_F(VifTable, TemporaryFilesStayInMemory) {
  // A "temp" stream keeps its blocks in memory. The Title set on block 1 survives the switch to
  // block 2, and no file exists under the name after closing.
  Opened o = open_file(path("never"), "temp");
  ASSERT_EQ(o.stream, 0);
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  ASSERT_EQ(open_write_block(o.stream, 1, 1, &block, &err, &status), 0);
  insert_string(block, "Title", "kept");
  block->Flags.HeaderChanged = 1;
  ASSERT_EQ(open_write_block(o.stream, 2, 1, &block, &err, &status), 0);
  ASSERT_EQ(open_read_block(o.stream, 1, 1, &block, &err, &status), 0);
  EXPECT_STREQ(search_string(block, "Title"), "kept");
  // The general block (image 0, memory 0) can only be the first block, so asking for it after data
  // blocks gives GeneralBlockNotFirst.
  EXPECT_EQ(open_write_block(o.stream, 0, 0, &block, &err, &status), -1);
  EXPECT_EQ(err, GeneralBlockNotFirst);
  EXPECT_EQ(close_file(o.stream), 0);
  EXPECT_FALSE(std::filesystem::exists(path("never")));
}

TEST_F(VifTable, HeaderListsFromAndToImages) {
  write_images(path("h.vif"), 1);
  Opened o = open_file(path("h.vif"), "read");
  int err = 0, status = 0;
  // This copies image 1's header into the list "copy". The copy holds Dim_1 but not the
  // VIF_BinarySize key.
  ASSERT_EQ(vif_read_header(o.stream, 1, 1, "copy", &err, &status), 1);
  const char* value = nullptr;
  EXPECT_EQ(vif_search_header_element("copy", "Dim_1", &value, &err, &status), 1);
  EXPECT_STREQ(value, "4");
  EXPECT_EQ(vif_search_header_element("copy", "VIF_BinarySize", &value, &err, &status), 0);
  EXPECT_EQ(vif_read_header(o.stream, 5, 1, "copy", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  close_file(o.stream);

  o = open_file(path("h2.vif"), "new");
  // The copied list supplies the header for image 3 in the new file. The HeaderID written is image
  // 1's EH:000001, taken from the copy.
  ASSERT_EQ(vif_write_header(o.stream, 3, 1, "copy", &err, &status), 1);
  auto data = ramp(8);
  ASSERT_EQ(write_float_block(o.stream, 3, 1, {2, 4, 2}, data), 0);
  close_file(o.stream);
  EXPECT_NE(slurp(path("h2.vif")).find("HeaderID = EH:000001:000000:000000 ;"), std::string::npos);
}

TEST(VifPaths, GetPath) {
  char buf[4096];
  // The result is the directory part with its trailing slash. A name with no directory gets the
  // working directory plus "/", and a buffer too small for the result gives nullptr.
  EXPECT_STREQ(getpath_vif(buf, sizeof buf, "/data/run/img.vif"), "/data/run/");
  EXPECT_STREQ(getpath_vif(buf, sizeof buf, "/img.vif"), "/");
  char cwd[4000];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(getpath_vif(buf, sizeof buf, "img.vif")), std::string(cwd) + "/");
  EXPECT_EQ(getpath_vif(buf, 4, "img.vif"), nullptr);
  EXPECT_STREQ(getpath_vif(buf, 2, "i"), ""); // the working directory does not fit
}

// Cut and scrambled files never crash the reader: they open with fewer
// blocks or fail cleanly, and every block found can be activated or refused.
TEST_F(VifTable, CutAndScrambledFilesFailCleanly) {
  vif_general_block(1);
  write_images(path("base.vif"), 3);
  vif_general_block(0);
  const std::string base = slurp(path("base.vif"));
  std::mt19937 gen(17);
  std::vector<std::string> variants;
  // The file is cut every 613 bytes, from empty up to almost its full size.
  for (std::size_t cut = 0; cut < base.size(); cut += 613)
    variants.push_back(base.substr(0, cut));
  for (int i = 0; i < 60; ++i) {
    std::string s = base;
    for (int j = 0; j < 4; ++j) {
      // Scramble inside the headers, where the numbers live.
      std::size_t block = gen() % 4, offset = gen() % 400;
      // Header b starts at 8192 + (b - 1) * 8704 when b is greater than 0, with the general block
      // at 0. For b = 2 that is 16384 + 512 = 16896. The bytes changed are in the first 400 of
      // that header.
      s[block * 8192 + (block > 0 ? (block - 1) * 512 : 0) + offset] =
          static_cast<char>(gen() % 256);
    }
    variants.push_back(s);
  }
  std::string name = path("variant.vif");
  for (std::size_t k = 0; k < variants.size(); ++k) {
    spit(name, variants[k]);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Opened o = open_file(name, "read");
    std::size_t blocks = 0;
    if (o.stream >= 0) {
      blocks = count_blocks(o.stream);
      for (long n = 1; n <= 3; ++n) {
        Data_Block* block = nullptr;
        int err = 0, status = 0;
        open_read_block(o.stream, n, 1, &block, &err, &status);
      }
      close_file(o.stream);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A scrambled general header makes the first header a data block.
    EXPECT_LE(blocks, 4u) << "variant " << k;
    if (o.stream < 0) {
      EXPECT_NE(o.err, 0) << "variant " << k;
    }
    // Whether the open failed or the stream was closed, every slot must be empty again.
    for (int i = 0; i < VifMaxFiles; ++i)
      ASSERT_EQ(vif_file(i), nullptr) << "variant " << k;
  }
}

namespace {

using ImageValues = std::map<long, std::vector<float>>;

// The images -3 to 15 of memory 1 that read without error.
ImageValues readable_images(const std::string& name) {
  // The range reaches below and above the numbers that are written, so an image that appears after
  // a write is noticed.
  std::vector<long> numbers;
  for (long n = -3; n <= 15; ++n)
    numbers.push_back(n);
  return read_float_images(name, numbers);
}

} // namespace

// Writing an image into an existing file that was damaged at random (bytes
// changed, inserted, removed, the file cut): either the file is refused and
// stays as it was, or the write succeeds, the image reads back, and every
// image that was readable before reads the same, with no other appearing.
TEST_F(VifTable, WritingIntoMutatedFilesReadsBackOrIsRefused) {
  const std::string name = path("mutated.vif");
  // With a minimum header size of 0, headers are only as long as their text. The mutations then
  // hit header text and numbers instead of padding, and the normal minimum is put back at the end.
  vif_set_minimumheadersize(0);
  {
    Opened o = open_file(name, "new");
    for (long n = 1; n <= 3; ++n) {
      const float d[4] = {float(n), float(n) + .5f, 7, 8};
      const long dim[3] = {2, 2, 2};
      vif_write_data(o.stream, n, 1, dim, d, MFloat, &o.err, &o.status);
    }
    ASSERT_EQ(close_file(o.stream), 0);
  }
  const std::string seeds[] = {
      slurp(name),
      "{\r\nVIF_DataBlockID = 1.Image.Psd ;\r\nVIF_BinarySize = 16 ;\r\nDim_1 = 2 ;\r\nDim_2 = 2 "
      ";\r\n}\n" +
          std::string(16, 'A'),
      "{\nImage = 1 ;\nSize = 16 ;\nDim_1 = 2 ;\nDim_2 = 2 ;\n}\n" + std::string(16, 'B') +
          "{\nImage = 2 ;\nDim_1 = 2 ;\nDim_2 = 2 ;\n}\n" + std::string(16, 'C')};
  // Mutated bytes come from this set of header syntax characters half of the time, to reach the
  // parser's tokens more often than random bytes would.
  const char interesting[] = "{}\r\n;=# \\\"0123456789abcDimVIF_";
  const std::vector<float> written = {11, 12, 13, 14};
  std::mt19937 rng(7);
  int writes = 0;
  for (int it = 0; it < 600; ++it) {
    std::string bytes = seeds[rng() % 3];
    for (int k = 0, ops = 1 + static_cast<int>(rng() % 3); k < ops && !bytes.empty(); ++k) {
      const std::size_t at = rng() % bytes.size();
      const char c =
          rng() % 2 ? interesting[rng() % (sizeof interesting - 1)] : static_cast<char>(rng());
      // Each operation either changes a byte, inserts one, erases 1 to 4 bytes, or, in a quarter
      // of the default cases, cuts the file at that point.
      switch (rng() % 4) {
      case 0:
        bytes[at] = c;
        break;
      case 1:
        bytes.insert(bytes.begin() + static_cast<long>(at), c);
        break;
      case 2:
        bytes.erase(at, 1 + rng() % 4);
        break;
      default:
        if (rng() % 4 == 0)
          bytes.resize(at);
        else
          bytes[at] = c;
      }
    }
    spit(name, bytes);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const ImageValues before = readable_images(name);
    // Freeing all streams before and after each phase stops kept state, such as inflated copies or
    // block lists, from being used in the next phase.
    vif_free_all();
    Opened o = open_file(name, "any");
    bool ok = false;
    if (o.stream >= 0) {
      const long dim[3] = {2, 2, 2};
      vif_write_data(o.stream, 11, 1, dim, written.data(), MFloat, &o.err, &o.status);
      ok = o.status == 0;
      ok = close_file(o.stream) == 0 && ok;
    }
    vif_free_all();
    const ImageValues after = readable_images(name);
    vif_free_all();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A refused file must keep the exact bytes it was given.
    if (o.stream < 0) {
      EXPECT_EQ(slurp(name), bytes) << "refused file changed, mutation " << it;
      continue;
    }
    writes += ok;
    if (ok) {
      EXPECT_EQ(after.count(11) ? after.at(11) : std::vector<float>{}, written)
          << "mutation " << it;
    }
    ImageValues others = after;
    others.erase(11);
    // Apart from image 11, the images that can be read after the write must be the same as before,
    // with the same values and no new numbers.
    EXPECT_EQ(others, before) << "mutation " << it;
  }
  // More than 100 successful writes out of 600 makes sure the read-back checks were actually run.
  EXPECT_GT(writes, 100);
  vif_set_minimumheadersize(MINIMUM_HEADER_SIZE);
}

// A file cut back to a size told before a write holds the blocks before it,
// whether written plain or compressed as a whole.
TEST_F(VifTable, CutBackToTheLastCompleteBlock) {
  for (const char* name : {"cut.vif", "cut.vif.gz"}) {
    Opened o = open_file(path(name), "new");
    ASSERT_EQ(o.status, 0);
    auto data = ramp(8);
    long before_third = -1;
    for (int i = 1; i <= 3; ++i) {
      // This records the file's end just before image 3 is written. Closing at that offset keeps
      // only images 1 and 2, for the gzip file as well as the plain one.
      if (i == 3) before_third = vif_data_file_end(o.stream);
      ASSERT_EQ(write_float_block(o.stream, i, 1, {2, 4, 2}, data), 0);
    }
    ASSERT_GT(before_third, 0) << name;
    int err = 0, status = 0;
    vif_close_data_file_at(o.stream, before_third, &err, &status);
    EXPECT_EQ(status, 0) << name;
    EXPECT_EQ(vif_file(o.stream), nullptr);
    o = open_file(path(name), "read");
    ASSERT_EQ(o.status, 0) << name;
    EXPECT_EQ(count_blocks(o.stream), 2u) << name;
    close_file(o.stream);
  }
}
