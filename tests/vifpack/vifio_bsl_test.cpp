// BSL header files opened through the file table: chains, blocks, their
// in-memory headers and the positions of the frames in the binary files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vifio_internal.hpp"
#include "vifio_types.hpp"
#include "vifpack/vifio_test_util.hpp"

namespace {

// The -7 starting values show up in a failing expectation whenever vif_open_data_file leaves a
// field unset, instead of passing as 0.
struct Opened {
  int stream = -1, err = -7, status = -7;
};

Opened open_file(const std::string& name, const char* mode) {
  Opened o;
  o.stream = vif_open_data_file(name.c_str(), mode, &o.err, &o.status);
  return o;
}

int close_file(int stream) {
  int err = 0, status = 0;
  vif_close_data_file(stream, &err, &status);
  // Returns 0 on success and the error code otherwise, so EXPECT_EQ(close_file(...), 0) prints the
  // cause of a failed close.
  return status == vif_status_success ? 0 : err;
}

// Counts the occupied entries of the file table; failing opens must leave this count at 0.
int used_entries() {
  int n = 0;
  for (int i = 0; i < VifMaxFiles; ++i)
    n += vif_file(i) != nullptr;
  return n;
}

std::string header_string(int stream, long number, int memnum, const char* key) {
  const char* value = nullptr;
  int err = 0, status = 0;
  // A failed read and a null value both give "<missing>", so an absent key can be compared like
  // any other string.
  if (!vif_read_header_string(stream, number, memnum, key, &value, &err, &status) || !value)
    return "<missing>";
  return value;
}

// The indicator line holds the two dimensions and the number of frames followed by seven zeros,
// ten values in all; indicator(256, 128, 3) gives "256 128 3 0 0 0 0 0 0 0\n".
std::string indicator(long dim1, long dim2, long frames) {
  return std::to_string(dim1) + " " + std::to_string(dim2) + " " + std::to_string(frames) +
         " 0 0 0 0 0 0 0\n";
}

class BslOpen : public VifTempDir {
protected:
  // The forced byte order is reset to 0 and the file table freed before the base teardown, so a
  // setting or an open stream does not carry over into the next test.
  void TearDown() override {
    vif_set_bsl_input_byteorder(0);
    vif_free_data_file();
    VifTempDir::TearDown();
  }
  // Returns the full path so that the tests can pass it straight to the open calls.
  std::string write(const std::string& name, const std::string& text) {
    spit(path(name), text);
    return path(name);
  }
};

TEST_F(BslOpen, OneMemoryWithThreeFramesBecomesOneChainOfThreeBlocks) {
  // A BSL header consists of a title line and a subtitle line, then an indicator line and a binary
  // file name for each memory; the blanks, carriage return and tabs around the titles test
  // trimming.
  const std::string text =
      "  first title \r\n\tsecond title\t\n" + indicator(256, 128, 3) + "A00001.000\n";
  const std::string name = write("A00000.000", text);
  // Both modes must open the same header read-only.
  for (const char* mode : {"read", "old"}) {
    SCOPED_TRACE(mode);
    const Opened o = open_file(name, mode);
    ASSERT_GE(o.stream, 0);
    EXPECT_EQ(o.status, vif_status_success);
    EXPECT_EQ(o.err, RoutineSucceeded);
    Data_File* file = vif_file(o.stream);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Name, name);
    EXPECT_EQ(file->Flags.ExistingFile, 1);
    EXPECT_EQ(file->Flags.ReadOnlyFile, 1);
    EXPECT_EQ(file->Flags.NoGeneralHeader, 1);
    ASSERT_EQ(file->ChainList.size(), 2u); // General and Image.Psd
    Data_Chain* chain = search_data_chain(file, "Image.Psd");
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->BlockList.size(), 3u);
    // Each frame holds 256 * 128 float pixels of 4 bytes, 131072 bytes in all.
    const unsigned long length = 256UL * 128UL * 4UL;
    for (long k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      Data_Block* block = search_data_block(chain, std::to_string(k).c_str());
      ASSERT_NE(block, nullptr);
      // ForeignIndex counts frames from 0 in file order, so block "k" refers to frame k - 1.
      EXPECT_EQ(block->ForeignIndex, k - 1);
      EXPECT_EQ(file->Foreign->images()[k - 1].Array.Dim_1 * 128 * 4, static_cast<long>(length));
      EXPECT_EQ(block->Flags.InternalHeader, 1);
      EXPECT_EQ(block->Flags.DataExternal, 1);
      EXPECT_EQ(header_string(o.stream, k, 1, "Dim_1"), "256");
      EXPECT_EQ(header_string(o.stream, k, 1, "Dim_2"), "128");
      EXPECT_EQ(header_string(o.stream, k, 1, "DataType"), "FloatValue");
      EXPECT_EQ(header_string(o.stream, k, 1, "ByteOrder"), vif_byteorder2string(vif_byteorder()));
      EXPECT_EQ(header_string(o.stream, k, 1, "Compression"), "None");
      EXPECT_EQ(header_string(o.stream, k, 1, "DataRasterConfiguration"), "<missing>");
      // Title and subtitle come from the general block, without the blanks around them.
      EXPECT_EQ(header_string(o.stream, k, 1, "Title"), "first title");
      EXPECT_EQ(header_string(o.stream, k, 1, "SubTitle"), "second title");
    }
    long low = 0, high = 0;
    int err = 0, status = 0;
    // The block numbers of memory 1 run from 1 to 3, and no header exists for number 4.
    EXPECT_EQ(vif_search_minmax_number(o.stream, 1, &low, &high, &err, &status), 1);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 3);
    EXPECT_EQ(vif_test_header(o.stream, 4, 1, &err, &status), 0);
    EXPECT_EQ(close_file(o.stream), 0);
  }
  // Checked after both modes have opened and closed the file, so neither wrote to it.
  EXPECT_EQ(slurp(name), text); // the header file is never written
}

TEST_F(BslOpen, TheFileIsReadOnly) {
  const std::string text = "t\ns\n" + indicator(2, 2, 1) + "D.bin\n";
  const std::string name = write("D00000.000", text);
  const Opened o = open_file(name, "old");
  ASSERT_GE(o.stream, 0);
  int err = 0, status = 0;
  // The write is refused with FileIsNotWritable because BSL files are opened read-only.
  EXPECT_EQ(vif_write_header_string(o.stream, 1, 1, "Title", "changed", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  // Searching for an already open file still returns its stream, but asking for "old" reports
  // IncompatibleOpeningModes, while "read" succeeds.
  EXPECT_EQ(vif_search_stream(name.c_str(), "old", &err, &status), o.stream);
  EXPECT_EQ(err, IncompatibleOpeningModes);
  EXPECT_EQ(vif_search_stream(name.c_str(), "read", &err, &status), o.stream);
  EXPECT_EQ(status, vif_status_success);
  EXPECT_EQ(close_file(o.stream), 0);
  EXPECT_EQ(slurp(name), text);
}

TEST_F(BslOpen, ElevenMemoriesGetElevenChains) {
  // Memory m gets m frames of 3 x 2 pixels, so 66 frames in all.
  std::string text = "eleven\nmemories\n";
  for (int m = 1; m <= 11; ++m)
    text += indicator(3, 2, m) + "M" + std::to_string(m) + ".bin\n";
  text += indicator(9, 9, 9); // an indicator without file name is ignored
  const Opened o = open_file(write("B00000.000", text), "read");
  ASSERT_GE(o.stream, 0);
  ASSERT_EQ(o.status, vif_status_success);
  Data_File* file = vif_file(o.stream);
  // One chain per memory plus the General chain gives 12.
  EXPECT_EQ(file->ChainList.size(), 12u);
  for (int m = 1; m <= 11; ++m) {
    SCOPED_TRACE(m);
    Data_Chain* chain = search_data_chain(file, default_chain_key(m).c_str());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->BlockList.size(), static_cast<size_t>(m));
    Data_Block* last = search_data_block(chain, std::to_string(m).c_str());
    ASSERT_NE(last, nullptr);
    // The frames of memories 1 to m-1 add up to m(m-1)/2, so the last frame of memory m has the
    // 0-based index m(m-1)/2 + m - 1; for m = 3 that is 3 + 2 = 5, the sixth frame.
    EXPECT_EQ(last->ForeignIndex, m * (m - 1) / 2 + m - 1); // memories 1 .. m-1 come first
  }
  // Two-digit memory numbers give chain keys such as Image.Psd.10 and Image.Psd.11.
  EXPECT_NE(search_data_chain(file, "Image.Psd.10"), nullptr);
  EXPECT_NE(search_data_chain(file, "Image.Psd.11"), nullptr);
  int err = 0, status = 0;
  // Block 11 of memory 11 is the last frame of the last memory.
  EXPECT_EQ(vif_test_header(o.stream, 11, 11, &err, &status), 1);
  EXPECT_EQ(header_string(o.stream, 10, 10, "Dim_1"), "3");
  EXPECT_EQ(close_file(o.stream), 0);
}

TEST_F(BslOpen, BadHeadersFailWithoutLeavingAnEntry) {
  // Sized so that the temporary directory prefix plus this name comes to 520 characters.
  const std::string long_name(520 - path("").size(), 'n');
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"one line only", "only a title\n"},
      {"nothing but the two header lines", "title\nsubtitle\n"},
      {"nine indicator values", "t\ns\n256 128 3 0 0 0 0 0 0\nX.bin\n"},
      {"memory without frames", "t\ns\n" + indicator(4, 4, 0) + "X.bin\n"},
      {"negative dimension", "t\ns\n" + indicator(-4, 4, 1) + "X.bin\n"},
      {"dimensions that overflow", "t\ns\n" + indicator(4000000000L, 4000000000L, 1) + "X.bin\n"},
      {"frames beyond any file", "t\ns\n" + indicator(1, 1, 2000000000L) + "X.bin\n"},
      {"second memory without frames",
       "t\ns\n" + indicator(2, 2, 1) + "X.bin\n" + indicator(2, 2, 0) + "Y.bin\n"},
      {"binary file name longer than a line", "t\ns\n" + indicator(2, 2, 1) + long_name + "\n"},
  };
  // Every bad header must fail the same way: no stream, an error status, CannotOpenAsBslFile, and
  // no entry left in the file table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = write("bad", c.text);
    const Opened o = open_file(name, "read");
    EXPECT_EQ(o.stream, -1);
    EXPECT_EQ(o.status, vif_status_error);
    EXPECT_EQ(o.err, CannotOpenAsBslFile);
    EXPECT_EQ(used_entries(), 0);
  }
}

// Frames up to the cap of 2^20 open (each memory's frames share one header,
// given to a block when it is read); one more frame is refused. A frame past
// the end of its binary file fails when it is read, not at opening.
TEST_F(BslOpen, FramesUpToTheCapOpenAndFramesPastTheBinaryFailWhenRead) {
  // The first header totals cap - 2 + 1 = 1048575 frames and opens; the header at the end totals
  // cap - 1 + 2 = 1048577 and is refused.
  const long cap = 1L << 20;
  // Eight bytes hold two frames of one 4-byte float each, so memory 1 declares far more frames
  // than its binary file holds.
  spit(path("F.bin"), std::string(8, '\0')); // holds frames 1 and 2 of 1 x 1 pixels
  const std::string name = write("F00000.000", "t\ns\n" + indicator(1, 1, cap - 2) + "F.bin\n" +
                                                   indicator(2, 1, 1) + "G.bin\n");
  const Opened o = open_file(name, "read");
  ASSERT_GE(o.stream, 0);
  Data_Chain* chain = search_data_chain(vif_file(o.stream), "Image.Psd");
  ASSERT_NE(chain, nullptr);
  // All cap - 2 frames get their own block, even though the binary file holds only two.
  EXPECT_EQ(chain->BlockList.size(), static_cast<size_t>(cap - 2));
  Data_Block* last = search_data_block(chain, std::to_string(cap - 2).c_str());
  ASSERT_NE(last, nullptr);
  // The 0-based index of the last frame is cap - 3.
  EXPECT_EQ(last->ForeignIndex, cap - 3);
  EXPECT_EQ(header_string(o.stream, cap - 2, 1, "Dim_1"), "1");
  // The header of memory 2 has its own dimension but shares the title of the general block.
  EXPECT_EQ(header_string(o.stream, 1, 2, "Dim_1"), "2");
  EXPECT_EQ(header_string(o.stream, 1, 2, "Title"), "t");

  std::vector<long> dim;
  std::size_t size = 0;
  void* data = nullptr;
  int err = 0, status = 0;
  // Frame 2 ends exactly at byte 8 of F.bin, so the read succeeds.
  vif_read_data(o.stream, 2, 1, &dim, &size, &data, 9, &err, &status);
  EXPECT_EQ(status, vif_status_success);
  // The outputs are reset so that the second read starts from empty values.
  dim.clear();
  data = nullptr;
  // Frame 3 would need bytes 8 to 11, which F.bin lacks, so only this read fails.
  vif_read_data(o.stream, 3, 1, &dim, &size, &data, 9, &err, &status);
  EXPECT_EQ(status, vif_status_error) << "frame 3 lies past the end of the binary file";
  EXPECT_EQ(close_file(o.stream), 0);

  const std::string over = write("H00000.000", "t\ns\n" + indicator(1, 1, cap - 1) + "F.bin\n" +
                                                   indicator(1, 1, 2) + "F.bin\n");
  EXPECT_EQ(open_file(over, "read").err, CannotOpenAsBslFile);
  EXPECT_EQ(used_entries(), 0);
}

TEST_F(BslOpen, MissingHeaderFile) {
  const std::string name = path("missing");
  const Opened o = open_file(name, "read"); // decided before the BSL reader is asked
  EXPECT_EQ(o.stream, -1);
  EXPECT_EQ(o.err, CouldNotOpenFile);
  int err = 0, status = 0;
  // Called directly, the BSL opener reports a missing file as CannotOpenAsBslFile and not as
  // CouldNotOpenFile.
  EXPECT_EQ(open_as_bsl_file(name.c_str(), "read", vif_default_settings(), &err, &status), -1);
  EXPECT_EQ(err, CannotOpenAsBslFile);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(used_entries(), 0);
}

TEST_F(BslOpen, OnlyModesOldAndReadOpenAsBsl) {
  const std::string text = "t\ns\n" + indicator(2, 2, 1) + "X.bin\n";
  const std::string name = write("E00000.000", text);
  // Every mode other than "old" and "read", the empty one included, is refused without touching
  // the header file.
  for (const char* mode : {"new", "any", "temp", "rb", ""}) {
    SCOPED_TRACE(mode);
    int err = 0, status = 0;
    EXPECT_EQ(open_as_bsl_file(name.c_str(), mode, vif_default_settings(), &err, &status), -1);
    EXPECT_EQ(err, CannotOpenAsBslFile);
    EXPECT_EQ(status, vif_status_error);
    EXPECT_EQ(used_entries(), 0);
  }
  EXPECT_EQ(slurp(name), text);
}

// A path of exactly length characters in the temporary directory (its
// directories are created), holding a valid header.
std::string header_at_length(const std::string& dir, std::size_t length) {
  std::string name = dir;
  // Adds directories of 199 characters ("/" plus 199 is 200 each) while more than 201 characters
  // remain, so the final name has at most 200 characters. For a 20-character directory and a
  // length of 511, this gives 220, then 420, then a final name of 90 characters.
  while (length - name.size() > 201) {
    name += "/" + std::string(199, 'd');
    std::filesystem::create_directory(name);
  }
  // The final component fills up the rest, so the whole path has exactly length characters.
  name += "/" + std::string(length - name.size() - 1, 'h');
  spit(name, "t\ns\n" + indicator(2, 2, 1) + "X\n");
  return name;
}

TEST_F(BslOpen, HeaderNamesOf512CharactersOrMoreFail) {
  // 511 characters is the longest header path that still opens; 512 fails.
  const std::string fits = header_at_length(dir_, 511);
  ASSERT_EQ(fits.size(), 511u);
  Opened o = open_file(fits, "read");
  ASSERT_GE(o.stream, 0);
  EXPECT_EQ(close_file(o.stream), 0);

  const std::string too_long = header_at_length(dir_, 512);
  ASSERT_EQ(too_long.size(), 512u);
  o = open_file(too_long, "read");
  EXPECT_EQ(o.stream, -1);
  EXPECT_EQ(o.err, CannotOpenAsBslFile);
  EXPECT_EQ(used_entries(), 0);
}

TEST_F(BslOpen, ForcedInputByteOrderIsWrittenIntoEveryBlock) {
  const std::string name = write("F00000.000", "t\ns\n" + indicator(2, 2, 2) + "X.bin\n" +
                                                   indicator(2, 2, 1) + "Y.bin\n");
  // Both byte orders are forced in turn, and every block must carry the forced order: frames 1 and
  // 2 of memory 1 and frame 1 of memory 2.
  for (long forced : {HIGH_BYTE_FIRST, LOW_BYTE_FIRST}) {
    SCOPED_TRACE(forced);
    vif_set_bsl_input_byteorder(forced);
    const Opened o = open_file(name, "read");
    ASSERT_GE(o.stream, 0);
    const std::string expected = vif_byteorder2string(forced);
    EXPECT_EQ(header_string(o.stream, 1, 1, "ByteOrder"), expected);
    EXPECT_EQ(header_string(o.stream, 2, 1, "ByteOrder"), expected);
    EXPECT_EQ(header_string(o.stream, 1, 2, "ByteOrder"), expected);
    EXPECT_EQ(close_file(o.stream), 0);
  }
  // A setting that names no byte order is refused rather than written.
  vif_set_bsl_input_byteorder(FIXED_BYTE_ORDER);
  // Opened with FIXED_BYTE_ORDER still set, which must be refused.
  const Opened o = open_file(name, "read");
  EXPECT_EQ(o.stream, -1);
  EXPECT_EQ(o.err, CannotOpenAsBslFile);
}

TEST_F(BslOpen, StreamsAreReleasedAndExhaustedLikeVifFiles) {
  const std::string name = write("G00000.000", "t\ns\n" + indicator(2, 2, 1) + "X.bin\n");
  // More opens than either table has entries: nothing is left behind.
  for (int i = 0; i < 2 * VifMaxFiles; ++i) {
    const Opened o = open_file(name, "read");
    ASSERT_GE(o.stream, 0) << i;
    ASSERT_EQ(close_file(o.stream), 0);
  }
  std::vector<int> streams;
  // Streams are handed out at the lowest free index, so a full table holds 0 to VifMaxFiles - 1 in
  // order.
  for (int i = 0; i < VifMaxFiles; ++i) {
    const Opened o = open_file(name, "read");
    ASSERT_EQ(o.stream, i);
    streams.push_back(o.stream);
  }
  // One open beyond the table's size fails with NoMoreStreamsAvailable.
  const Opened extra = open_file(name, "read");
  EXPECT_EQ(extra.stream, -1);
  EXPECT_EQ(extra.err, NoMoreStreamsAvailable);
  // Closing stream 7 frees exactly that index, and the next open takes it again.
  EXPECT_EQ(close_file(streams[7]), 0);
  EXPECT_EQ(open_file(name, "read").stream, 7);
}

TEST_F(BslOpen, DebugFlagListsTheBslTableAndChangesNothing) {
  const std::string name = write("T00000.000", "traced\nsub\n" + indicator(2, 2, 2) + "T.bin\n");
  // vifio_debug returns the previous level, which is restored before any ASSERT so that an early
  // return cannot leave debugging on.
  const int previous = vifio_debug(1);
  testing::internal::CaptureStdout();
  const Opened o = open_file(name, "read");
  const std::string out = testing::internal::GetCapturedStdout();
  // Restored before the asserts below, since a failing ASSERT returns from the test early.
  vifio_debug(previous);
  ASSERT_GE(o.stream, 0);
  EXPECT_EQ(o.status, vif_status_success);
  EXPECT_NE(out.find("open_as_bsl_file"), std::string::npos);
  // The debug listing shows the title from the header under FirstHeader.
  EXPECT_NE(out.find("FirstHeader          = traced"), std::string::npos);
  EXPECT_EQ(header_string(o.stream, 2, 1, "Dim_2"), "2");
  EXPECT_EQ(close_file(o.stream), 0);
}

// ---- Pixels ---------------------------------------------------------------------

// Frames of d1 x d2 distinct float values, frame k starting at k * 1000.
std::vector<float> frames_of(long d1, long d2, long frames) {
  // Frame index times 1000 plus 0.25 * (i % 97); with 35 pixels per frame, i = 36 is pixel 1 of
  // frame 1 and gives 1000 + 9 = 1009.
  std::vector<float> values(static_cast<size_t>(d1 * d2 * frames));
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i / static_cast<size_t>(d1 * d2) * 1000) +
                0.25f * static_cast<float>(i % 97);
  return values;
}

std::string bytes_of(const std::vector<float>& values, bool swapped) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  // Swaps each 4-byte float in place to produce data in the byte order that is not the host's.
  if (swapped) vif_bswap(bytes.data(), bytes.data(), sizeof(float), values.size());
  return bytes;
}

struct Frame {
  int err = -7, status = -7;
  std::vector<long> dim;
  std::vector<float> values;
};

Frame read_frame(int stream, long number, int memnum) {
  Frame f;
  void* data = nullptr;
  std::size_t size = 0;
  // Reads the frame as MFloat; dim[0] is 2, and dim[1] and dim[2] are the two dimensions.
  vif_read_data(stream, number, memnum, &f.dim, &size, &data, MFloat, &f.err, &f.status);
  // Values are copied only after a successful read with at least three dim entries, so a failed
  // read leaves them empty.
  if (f.status == vif_status_success && data && f.dim.size() >= 3) {
    const auto* p = static_cast<const float*>(data);
    f.values.assign(p, p + f.dim[1] * f.dim[2]);
  }
  return f;
}

std::vector<float> slice(const std::vector<float>& all, size_t frame, size_t count) {
  // Returns the count values of 0-based frame index frame from the concatenated data.
  return {all.begin() + static_cast<long>(frame * count),
          all.begin() + static_cast<long>((frame + 1) * count)};
}

TEST_F(BslOpen, FramesReadAsTheSameDataWrittenAsVif) {
  const long d1 = 7, d2 = 5, frames = 3;
  const std::vector<float> all = frames_of(d1, d2, frames);
  spit(path("H00001.000"), bytes_of(all, false));
  const std::string name =
      write("H00000.000", "title\nsub\n" + indicator(d1, d2, frames) + "H00001.000\n");

  // The same frames as images of a VIF file.
  const Opened out = open_file(path("same.vif"), "new");
  ASSERT_GE(out.stream, 0);
  // The rank comes first, then the two dimensions, matching the dim vector that reading returns.
  const long dim[] = {2, d1, d2};
  for (long k = 1; k <= frames; ++k) {
    const std::vector<float> frame = slice(all, static_cast<size_t>(k - 1), d1 * d2);
    int err = 0, status = 0;
    vif_write_data(out.stream, k, 1, dim, frame.data(), MFloat, &err, &status);
    ASSERT_EQ(status, vif_status_success) << err;
  }
  ASSERT_EQ(close_file(out.stream), 0);

  const Opened bsl = open_file(name, "read");
  const Opened vif = open_file(path("same.vif"), "read");
  ASSERT_GE(bsl.stream, 0);
  ASSERT_GE(vif.stream, 0);
  // Reading out of order and reading frame 2 twice checks that each read finds its frame by
  // number.
  for (long k : {2L, 1L, 3L, 2L}) { // out of order, and a frame again
    SCOPED_TRACE(k);
    const Frame b = read_frame(bsl.stream, k, 1);
    const Frame v = read_frame(vif.stream, k, 1);
    ASSERT_EQ(b.status, vif_status_success) << b.err;
    ASSERT_EQ(v.status, vif_status_success) << v.err;
    ASSERT_GE(b.dim.size(), 3u);
    EXPECT_EQ(std::vector<long>(b.dim.begin(), b.dim.begin() + 3), (std::vector<long>{2, d1, d2}));
    // BSL and VIF must return identical dims and identical pixels for the same frame.
    EXPECT_EQ(b.dim, v.dim);
    EXPECT_EQ(b.values, slice(all, static_cast<size_t>(k - 1), d1 * d2));
    EXPECT_EQ(b.values, v.values);
  }
  EXPECT_EQ(close_file(bsl.stream), 0);
  EXPECT_EQ(close_file(vif.stream), 0);
}

TEST_F(BslOpen, ForcedByteOrderReadsDataOfTheOtherOrder) {
  const long d1 = 4, d2 = 3;
  const std::vector<float> all = frames_of(d1, d2, 2);
  // The binary file is written in swapped order, and forcing the opposite of the host order makes
  // the read swap it back.
  spit(path("J.bin"), bytes_of(all, true));
  const std::string name = write("J00000.000", "t\ns\n" + indicator(d1, d2, 2) + "J.bin\n");
  // vif_byteorder() is the host order; the other order is forced.
  vif_set_bsl_input_byteorder(vif_byteorder() == LOW_BYTE_FIRST ? HIGH_BYTE_FIRST : LOW_BYTE_FIRST);
  const Opened o = open_file(name, "read");
  ASSERT_GE(o.stream, 0);
  const Frame f = read_frame(o.stream, 2, 1);
  ASSERT_EQ(f.status, vif_status_success) << f.err;
  EXPECT_EQ(f.values, slice(all, 1, d1 * d2));
  EXPECT_EQ(close_file(o.stream), 0);
}

TEST_F(BslOpen, BinaryFileShorterThanItsFrames) {
  const long d1 = 8, d2 = 8;
  const std::vector<float> all = frames_of(d1, d2, 3);
  std::string bytes = bytes_of(all, false);
  // Each frame has 8 * 8 * 4 = 256 bytes, so cutting 5 of the 768 bytes leaves frame 3 incomplete,
  // while frames 1 and 2 stay whole.
  bytes.resize(bytes.size() - 5); // the third frame lacks its last bytes
  spit(path("K.bin"), bytes);
  const std::string name = write("K00000.000", "t\ns\n" + indicator(d1, d2, 3) + "K.bin\n" +
                                                   indicator(d1, d2, 1) + "absent.bin\n");
  const Opened o = open_file(name, "read");
  ASSERT_GE(o.stream, 0);
  for (int attempt = 0; attempt < 2; ++attempt) { // a failed read leaves the file usable
    const Frame bad = read_frame(o.stream, 3, 1);
    EXPECT_EQ(bad.status, vif_status_error);
    EXPECT_EQ(bad.err, CouldNotGetBinaryArray);
    // The binary file of memory 2 does not exist, which fails with the same error as the short
    // file.
    const Frame missing = read_frame(o.stream, 1, 2);
    EXPECT_EQ(missing.status, vif_status_error);
    EXPECT_EQ(missing.err, CouldNotGetBinaryArray);
    const Frame good = read_frame(o.stream, 2, 1);
    ASSERT_EQ(good.status, vif_status_success) << good.err;
    EXPECT_EQ(good.values, slice(all, 1, d1 * d2));
  }
  // Memory 1 has only three frames, so frame 4 fails on its header before any binary file is read.
  const Frame beyond = read_frame(o.stream, 4, 1);
  EXPECT_EQ(beyond.err, CouldNotFindHeader);
  EXPECT_EQ(close_file(o.stream), 0);
}

// Binary files are found next to the header also when the header is named
// relative to the working directory, with or without a directory part.
TEST_F(BslOpen, RelativeHeaderNames) {
  std::filesystem::create_directory(path("sub"));
  const std::vector<float> all = frames_of(3, 3, 1);
  spit(path("sub/L.bin"), bytes_of(all, false));
  spit(path("sub/L00000.000"), "t\ns\n" + indicator(3, 3, 1) + "L.bin\n");
  // The working directory is saved and restored before any ASSERT, so that a failure does not
  // leave the process in the temporary directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  for (const auto& [cwd, name] :
       {std::pair{dir_, "sub/L00000.000"}, std::pair{path("sub"), "L00000.000"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    const Opened o = open_file(name, "read");
    // The frame is read before closing; if the open failed, the default Frame keeps status -7 and
    // the status check below fails.
    const Frame f = o.stream >= 0 ? read_frame(o.stream, 1, 1) : Frame{};
    if (o.stream >= 0) {
      EXPECT_EQ(close_file(o.stream), 0);
    }
    // Restored before the asserts below, since a failing ASSERT returns from the test early.
    std::filesystem::current_path(previous);
    ASSERT_GE(o.stream, 0);
    EXPECT_EQ(f.status, vif_status_success) << f.err;
    EXPECT_EQ(f.values, all);
  }
}

} // namespace
