// Reading input headers with the options and defaults of their image blocks,
// creating output headers and writing header keys, on small files in a
// temporary directory.
#include "keloimage.hpp"

#include "keloerror.hpp"
#include "kelooption.hpp"
#include "numio.hpp"
#include "vifio.hpp"
#include "vifio_history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Machine type code passed to vif_write_data with the float arrays of these tests.
constexpr int FloatMachineType = 9;

// Fixture with a fresh temporary directory, a command block cb and two image and header blocks. In
// every test block 0 is the output and block 1 the input.
class ImageIo : public ::testing::Test {
protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable
    // buffer that ends in a null byte.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/keloimage_io_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    // cb.ib is pointed at ib with length 2, so cb and the ib arguments passed to the functions
    // under test refer to the same two blocks.
    cb.ImgBlkLen = 2;
    cb.ib = ib;
    for (int k = 0; k < 2; ++k) {
      ib[k].blkno = k;
      init_header_block(ihb, k);
    }
  }
  void TearDown() override {
    // close_all empties streams, so a stream it already closed is not closed a second time here.
    for (int stream : streams) {
      int err = 0, status = 0;
      vif_close_data_file(stream, &err, &status);
    }
    // Headers, history and compiled programs are cleared before the directory is removed, so that
    // no test sees state left behind by another.
    vif_free_header(nullptr);
    vif_history_free(nullptr);
    numprog_remove(nullptr);
    std::filesystem::remove_all(dir);
  }

  std::string path(const char* name) const { return dir + "/" + name; }

  // Writes image number of memory 1 with the given header lines and a 4 x 3
  // array into a new file.
  void write_image(const std::string& name, long number, const Keys& keys) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), "any", &err, &status);
    ASSERT_EQ(status, 0) << err;
    for (const auto& [key, value] : keys) {
      vif_write_header_line(stream, number, 1, key.c_str(), value.c_str(), &err, &status);
      ASSERT_EQ(status, 0) << key;
    }
    // dim[0] holds the number of dimensions, 2, followed by the sizes 4 and 3.
    // ReadsKeysOfTheFileHeader expects these back in Dim[0..2].
    long dim[3] = {2, 4, 3};
    std::vector<float> data(12, 1.0f);
    vif_write_data(stream, number, 1, dim, data.data(), FloatMachineType, &err, &status);
    ASSERT_EQ(status, 0) << err;
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0) << err;
  }

  // Opens name as the file of input block 1.
  void open_input(const std::string& name, const char* mode = "read") {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), mode, &err, &status);
    ASSERT_EQ(status, 0) << err;
    // Recorded so that close_all or TearDown closes the stream.
    streams.push_back(stream);
    ib[1].Stream = stream;
    // snprintf cuts a path that is longer than FileName instead of overrunning it.
    std::snprintf(ib[1].FileName, sizeof ib[1].FileName, "%s", name.c_str());
  }

  // Opens name for writing as the file of the output block.
  void open_output(const std::string& name, const char* mode = "any") {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), mode, &err, &status);
    ASSERT_EQ(status, 0) << err;
    streams.push_back(stream);
    ib[0].Stream = stream;
    std::snprintf(ib[0].FileName, sizeof ib[0].FileName, "%s", name.c_str());
  }

  void close_all() {
    for (int stream : streams) {
      int err = 0, status = 0;
      vif_close_data_file(stream, &err, &status);
      EXPECT_EQ(status, 0);
    }
    streams.clear();
  }

  // The header line of key in image number of memory 1 of a file, or
  // "<absent>".
  std::string key_of(const std::string& name, long number, const char* key) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    // A file that cannot be opened is reported apart from a missing key.
    if (status != 0) return "<no file>";
    char value[IO_len] = {};
    const int found = vif_read_header_line(stream, number, 1, key, value, &err, &status);
    vif_close_data_file(stream, &err, &status);
    // A key is reported as present only when it was found and the read also succeeded; a read
    // error gives <absent> as well.
    return found && status == 0 ? std::string(value) : std::string("<absent>");
  }

  // Stores the image number for block 1 and reads that header into ihb[1]. The tests expect a
  // return of 1 whenever the image exists, even when a key then fails, and 0 when the file is not
  // open or the image is missing.
  int read_header(long number, int* pstatus) {
    num[1] = number;
    return read_image_header(&cb, ib, 1, num, ihb, pstatus);
  }

  std::string dir;
  std::vector<int> streams;
  CmdBlk cb;
  ImgBlk ib[2];
  ImgHeadBlk ihb[2];
  // Image numbers per block: index 0 for the output and index 1 for the input.
  long num[2] = {1, 1};
};

// ---- balance_header_block ----------------------------------------------------

struct DummyCase {
  const char* name;
  // The flags and values of Dummy and DDummy as if read from a file, before balance_header_block
  // runs.
  int dummyI;
  float dummy;
  int ddummyI;
  float ddummy;
  const char* dum;  // option "dum", or null
  const char* ddum; // option "ddum", or null
  // The values expected afterwards. Both flags are then expected to be nonzero.
  float expected_dummy;
  float expected_ddummy;
};

TEST_F(ImageIo, DummyDefaultsAndTolerances) {
  // Without a tolerance, DDummy follows the dummy: 1e6 gives 10 and 2e6 gives 20, while 0 and -1
  // give 0.1. A DDummy of 1 from the file is raised to 10 and one of 50 is kept. An option dum
  // drops the file's DDummy, and an option ddum is taken as given.
  const DummyCase cases[] = {
      {"no dummy", 0, 0, 0, 0, nullptr, nullptr, 0.0f, 0.1f},
      {"dummy -1", 1, -1, 0, 0, nullptr, nullptr, -1.0f, 0.1f},
      {"dummy 1e6", 1, 1e6f, 0, 0, nullptr, nullptr, 1e6f, 10.0f},
      {"small ddummy raised", 1, 1e6f, 1, 1.0f, nullptr, nullptr, 1e6f, 10.0f},
      {"large ddummy kept", 1, 1e6f, 1, 50.0f, nullptr, nullptr, 1e6f, 50.0f},
      {"option dum resets ddummy", 1, 1e6f, 1, 50.0f, "2e6", nullptr, 2e6f, 20.0f},
      {"option ddum wins", 1, -1, 0, 0, "-1", "3", -1.0f, 3.0f},
  };
  for (const DummyCase& c : cases) {
    init_header_block(ihb, 1);
    ihb[1].Dummy = {c.dummy, c.dummyI};
    ihb[1].DDummy = {c.ddummy, c.ddummyI};
    // ib[1] is reset on every round so that the options of one case do not carry over into the
    // next.
    ib[1] = ImgBlk{};
    if (c.dum) {
      std::strcpy(ib[1].Dummy.V, c.dum);
      ib[1].Dummy.I = -1;
    }
    if (c.ddum) {
      std::strcpy(ib[1].DDummy.V, c.ddum);
      ib[1].DDummy.I = -1;
    }
    // The status starts at -7, so the check proves that balance_header_block wrote it.
    int status = -7;
    balance_header_block(&cb, 1, num, ib, ihb, &status);
    ASSERT_EQ(status, Success) << c.name;
    EXPECT_FLOAT_EQ(ihb[1].Dummy.V, c.expected_dummy) << c.name;
    EXPECT_FLOAT_EQ(ihb[1].DDummy.V, c.expected_ddummy) << c.name;
    EXPECT_NE(ihb[1].Dummy.I, 0) << c.name;
    EXPECT_NE(ihb[1].DDummy.I, 0) << c.name;
  }
}

TEST_F(ImageIo, OptionsWinAndDefaultsFillIn) {
  ImgHeadBlk& b = ihb[1];
  // Values from a file carry flag 1. An option sets flag -1, and the checks expect -1 on every
  // field an option has set.
  b.Offset[1] = {5.0f, 1};
  b.Center[1] = {3.0f, 1};
  ImgBlk& o = ib[1];
  // Option texts are evaluated as expressions: 2*4 gives 8, 90_deg gives pi/2 and 1+2 gives
  // orientation 3, which rori also takes.
  std::strcpy(o.Center[1].V, "2*4");
  o.Center[1].I = -1;
  std::strcpy(o.Bin[2].V, "3");
  o.Bin[2].I = -1;
  std::strcpy(o.DetRot[2].V, "90_deg");
  o.DetRot[2].I = -1;
  std::strcpy(o.Orientation.V, "1+2");
  o.Orientation.I = -1;
  o.AxisType[1] = {IO_AxisTypeAngle, -1};
  o.Projection = {IO_ProWaxs, -1};
  // [FNUM] becomes the FileNumber 4 and [INUM] becomes the image number num[1] = 6, so the title
  // reads "4 and 6".
  std::strcpy(o.Title.V, "[FNUM] and [INUM]");
  o.Title.I = -1;
  o.FileNumber = 4;
  num[1] = 6;
  int status = -7;
  balance_header_block(&cb, 1, num, ib, ihb, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(b.ImNum, 6);
  EXPECT_EQ(b.Offset[1].V, 5.0f); // from the file: kept
  EXPECT_EQ(b.Offset[1].I, 1);
  EXPECT_EQ(b.Offset[2].V, 0.0f); // default
  EXPECT_EQ(b.Offset[2].I, 1);
  EXPECT_EQ(b.Center[1].V, 8.0f); // option wins over the file
  EXPECT_EQ(b.Center[1].I, -1);
  EXPECT_EQ(b.Center[2].I, 0); // no default
  EXPECT_EQ(b.Bin[2].V, 3);
  EXPECT_EQ(b.Bin[2].I, -1);
  EXPECT_FLOAT_EQ(b.DetRot[2].V, static_cast<float>(NUM_PI / 2));
  EXPECT_EQ(b.Orientation.V, 3);
  EXPECT_EQ(b.rori, 3);
  EXPECT_EQ(b.AxisType[1].V, IO_AxisTypeAngle);
  EXPECT_EQ(b.Projection.V, IO_ProWaxs);
  EXPECT_STREQ(b.Title.V, "4 and 6");
  EXPECT_EQ(b.Title.I, -1);
}

TEST_F(ImageIo, ShiftOnlyForTheOutput) {
  // Shift is set on the command block. It is applied to block 0 only: block 1 stays unset, while
  // block 0 gets 2.5 with flag -1.
  std::strcpy(cb.Shift[1].V, "2.5");
  cb.Shift[1].I = 1;
  int status = -7;
  balance_header_block(&cb, 1, num, ib, ihb, &status);
  EXPECT_EQ(ihb[1].Shift[1].I, 0);
  balance_header_block(&cb, 0, num, ib, ihb, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[0].Shift[1].V, 2.5f);
  EXPECT_EQ(ihb[0].Shift[1].I, -1);
}

TEST_F(ImageIo, ValueAndVarianceProgramsAreCompiledUnderTheBlockNames) {
  // The program is named after the block, i1val for input 1. With num[1] = 3, running it with 5.0
  // gives 2*5+3 = 13. The variance program i1err ignores its comment, and with 5.0 and 2.0 it
  // gives 2*4 = 8.
  std::strcpy(ib[1].Val.V, "2*_i1val+[INUM]");
  ib[1].Val.I = -1;
  std::strcpy(ib[1].ErrVal.V, "_i1err*4 # comment");
  ib[1].ErrVal.I = -1;
  num[1] = 3;
  int status = -7;
  balance_header_block(&cb, 1, num, ib, ihb, &status);
  ASSERT_EQ(status, Success);
  ASSERT_NE(ihb[1].Val.V, nullptr);
  EXPECT_EQ(ihb[1].Val.V->Name, "i1val");
  int err = 0;
  EXPECT_DOUBLE_EQ(num_runprog(ihb[1].Val.V, &err, 5.0), 13.0);
  ASSERT_NE(ihb[1].ErrVal.V, nullptr);
  EXPECT_EQ(ihb[1].ErrVal.V->Name, "i1err");
  EXPECT_DOUBLE_EQ(num_runprog(ihb[1].ErrVal.V, &err, 5.0, 2.0), 8.0);

  // The output's programs are named oval and oerr.
  std::strcpy(ib[0].Val.V, "_oval+1");
  ib[0].Val.I = -1;
  // The output block's program is named oval.
  balance_header_block(&cb, 0, num, ib, ihb, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[0].Val.V->Name, "oval");
}

TEST_F(ImageIo, ProgramThatDoesNotCompileFailsWithTheOptionText) {
  // The unclosed parenthesis fails with BadParenthesis, and the report printed by ReportKeloStatus
  // ends with the option text.
  std::strcpy(ib[1].Val.V, "2*(_i1val");
  ib[1].Val.I = -1;
  int status = -7;
  KeloError_init();
  balance_header_block(&cb, 1, num, ib, ihb, &status);
  EXPECT_EQ(status, BadParenthesis);
  testing::internal::CaptureStderr();
  ReportKeloStatus(status, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("2*(_i1val\n"), std::string::npos);
}

TEST_F(ImageIo, FirstFailingOptionStops) {
  // MinClip is applied before Factor and Offset. MinClip 1 takes effect, Factor 1/0 fails, and
  // Offset[1] is never reached, so it stays unset.
  std::strcpy(ib[1].MinClip.V, "1");
  ib[1].MinClip.I = -1;
  std::strcpy(ib[1].Factor.V, "1/0");
  ib[1].Factor.I = -1;
  std::strcpy(ib[1].Offset[1].V, "7");
  ib[1].Offset[1].I = -1;
  int status = -7;
  balance_header_block(&cb, 1, num, ib, ihb, &status);
  EXPECT_NE(status, Success);
  EXPECT_EQ(ihb[1].MinClip.V, 1.0f);
  EXPECT_EQ(ihb[1].Offset[1].I, 0);
}

// ---- Reading input headers ----------------------------------------------------

TEST_F(ImageIo, ReadsKeysOfTheFileHeader) {
  const std::string name = path("in.vif");
  // The values include units and expressions: 2*3 gives 6, 100_um gives 1e-4, and 30_deg gives
  // pi/6.
  write_image(name, 2,
              {{"Dummy", "-1"},
               {"Offset_1", "10"},
               {"Center_2", "2*3"},
               {"BSize_1", "100_um"},
               {"SampleDistance", "1.5"},
               {"DetectorRotation_1", "30_deg"},
               {"Title", "a b  c"},
               {"RasterOrientation", "5"},
               {"ProjectionType", "waxs"},
               {"AxisType_2", "Angle"}});
  open_input(name);
  int status = -7;
  ASSERT_EQ(read_header(2, &status), 1);
  ASSERT_EQ(status, Success);
  const ImgHeadBlk& b = ihb[1];
  EXPECT_EQ(b.ImNum, 2);
  EXPECT_EQ(b.Dim[0], 2);
  EXPECT_EQ(b.Dim[1], 4);
  EXPECT_EQ(b.Dim[2], 3);
  EXPECT_TRUE(b.Data.empty());
  EXPECT_EQ(b.Dummy.V, -1.0f);
  // The tolerance 0.1 comes from the dummy -1, since the file gives no DDummy.
  EXPECT_FLOAT_EQ(b.DDummy.V, 0.1f);
  EXPECT_EQ(b.Offset[1].V, 10.0f);
  EXPECT_EQ(b.Offset[1].I, 1);
  EXPECT_EQ(b.Center[2].V, 6.0f);
  EXPECT_EQ(b.Center[1].I, 0);
  EXPECT_FLOAT_EQ(b.BinSiz[1].V, 1e-4f);
  EXPECT_EQ(b.BinSiz[2].I, 0);
  EXPECT_EQ(b.SampleDistance.V, 1.5f);
  EXPECT_FLOAT_EQ(b.DetRot[1].V, static_cast<float>(NUM_PI / 6));
  EXPECT_STREQ(b.Title.V, "a b  c");
  EXPECT_EQ(b.Orientation.V, 5);
  EXPECT_EQ(b.Projection.V, IO_ProWaxs);
  EXPECT_EQ(b.AxisType[2].V, IO_AxisTypeAngle);
  EXPECT_EQ(b.AxisType[1].I, 0);
  // Header stays unflagged because PassHeader is not set.
  EXPECT_EQ(b.Header.I, 0);
}

TEST_F(ImageIo, OptionsMayReferToHeaderValues) {
  const std::string name = path("in.vif");
  write_image(name, 1, {{"Center_1", "12"}, {"Title", "first second"}});
  open_input(name);
  // [Center_1] is replaced by the header value 12, giving 12.5. An unknown key in brackets stays
  // as written.
  std::strcpy(ib[1].Center[1].V, "[Center_1]+0.5");
  ib[1].Center[1].I = -1;
  std::strcpy(ib[1].Time.V, "[Title] [NOSUCHKEY]");
  ib[1].Time.I = -1;
  int status = -7;
  ASSERT_EQ(read_header(1, &status), 1);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Center[1].V, 12.5f);
  EXPECT_STREQ(ihb[1].Time.V, "first second [NOSUCHKEY]");
}

TEST_F(ImageIo, KeyThatCannotBeReadFailsWithTheKey) {
  const std::string name = path("in.vif");
  // The unit of this value cannot be converted. Reading still returns 1, the status is
  // ExternalErrorReport, and the report ends with the key name.
  write_image(name, 1, {{"WaveLength", "1.5_nonsense"}});
  open_input(name);
  KeloError_init();
  int status = -7;
  EXPECT_EQ(read_header(1, &status), 1);
  EXPECT_EQ(status, ExternalErrorReport);
  testing::internal::CaptureStderr();
  ReportKeloStatus(status, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("WaveLength\n"), std::string::npos);
}

TEST_F(ImageIo, OrientationOutsideOneToSixteenIsRefused) {
  const std::string name = path("in.vif");
  // Orientation 17 from the file is refused, and so is an option of 0, which puts the valid range
  // at 1 to 16 for both.
  write_image(name, 1, {{"RasterOrientation", "17"}});
  open_input(name);
  int status = -7;
  EXPECT_EQ(read_header(1, &status), 1);
  EXPECT_EQ(status, InvalidOrientation);
  std::strcpy(ib[1].Orientation.V, "0");
  ib[1].Orientation.I = -1;
  EXPECT_EQ(read_header(1, &status), 1);
  EXPECT_EQ(status, InvalidOrientation);
}

TEST_F(ImageIo, MissingImageAndClosedFile) {
  const std::string name = path("in.vif");
  write_image(name, 1, {});
  int status = -7;
  // ib[1] has no open stream yet, so the read returns 0 with FileMustBeOpened.
  EXPECT_EQ(read_header(1, &status), 0);
  EXPECT_EQ(status, FileMustBeOpened);
  open_input(name);
  // Image 2 was never written. The read returns 0 and the dimensions are reset to 0.
  EXPECT_EQ(read_header(2, &status), 0);
  EXPECT_NE(status, Success);
  EXPECT_EQ(ihb[1].Dim[1], 0);
  EXPECT_EQ(ihb[1].Dim[2], 0);
  // Also when the header is to be passed on.
  cb.PassHeader.V = 1;
  // Passing the header does not change this failure.
  EXPECT_EQ(read_header(2, &status), 0);
  EXPECT_NE(status, Success);
}

TEST_F(ImageIo, BlockWithoutFileAccessReadsNothing) {
  // With IO_Dummy no file is read. The dimensions come from the options alone, [INUM] becomes 9,
  // and DDummy still gets its default.
  ib[1].StreamOpenMode = IO_Dummy;
  std::strcpy(ib[1].Dim[1].V, "8");
  ib[1].Dim[1].I = -1;
  std::strcpy(ib[1].Dim[2].V, "[INUM]");
  ib[1].Dim[2].I = -1;
  int status = -7;
  EXPECT_EQ(read_header(9, &status), 1);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Dim[1], 8);
  EXPECT_EQ(ihb[1].Dim[2], 9);
  EXPECT_FLOAT_EQ(ihb[1].DDummy.V, 0.1f);
}

TEST_F(ImageIo, PassKeepsACompleteHeaderCopy) {
  const std::string name = path("in.vif");
  write_image(name, 1, {{"Sample", "water"}, {"Center_1", "3"}});
  open_input(name);
  // With PassHeader set, a copy of the whole file header is kept under the name i1. Its elements,
  // including Sample, can be searched by key.
  cb.PassHeader.V = 1;
  int status = -7;
  ASSERT_EQ(read_header(1, &status), 1);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Header.I, 1);
  EXPECT_STREQ(ihb[1].Header.V, "i1");
  const char* value = nullptr;
  int err = 0;
  ASSERT_EQ(vif_search_header_element("i1", "Sample", &value, &err, &status), 1);
  EXPECT_STREQ(value, "water");
}

// ---- Creating and writing output headers --------------------------------------

TEST_F(ImageIo, WrittenKeysLeaveDefaultsOut) {
  // Dummy, DDummy and both offsets are written at their default values too. Center, BSize,
  // orientation 1, the Kelo projection and the Distance axis type are left out. PSize and
  // DetectorRotation appear only where set, the rotation as 45_deg.
  const std::string out = path("out.vif");
  open_output(out);
  ImgHeadBlk& b = ihb[0];
  b.I = 1;
  b.ImNum = 1;
  b.Dim[0] = 2;
  b.Dim[1] = 4;
  b.Dim[2] = 3;
  b.Orientation = {1, 1};
  b.Projection = {IO_ProKelo, 1};
  b.AxisType[1] = {IO_AxisTypeDistance, 1};
  b.PixSiz[1] = {1e-4f, 1};
  b.DetRot[3] = {static_cast<float>(NUM_PI / 4), -1};
  std::strcpy(b.Title.V, "title");
  b.Title.I = 1;
  int err = 0, status = -7;
  write_image_header(ib[0].Stream, 1, &b, &err, &status);
  ASSERT_EQ(status, Success);
  std::vector<float> data(12, 0.0f);
  vif_write_data(ib[0].Stream, 1, 1, b.Dim, data.data(), FloatMachineType, &err, &status);
  ASSERT_EQ(status, 0);
  close_all();
  const std::pair<const char*, const char*> expected[] = {
      {"KeloDataVersion", "2.40"},
      {"Dummy", "0"},
      {"DDummy", "0.1"},
      {"Offset_1", "0"},
      {"Offset_2", "0"},
      {"Center_1", "<absent>"},
      {"BSize_1", "<absent>"},
      {"BSize_2", "<absent>"},
      {"PSize_1", "0.0001"},
      {"PSize_2", "<absent>"},
      {"DetectorRotation_3", "45_deg"},
      {"DetectorRotation_1", "<absent>"},
      {"Title", "title"},
      {"RasterOrientation", "<absent>"},
      {"ProjectionType", "<absent>"},
      {"AxisType_1", "<absent>"},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(key_of(out, 1, key), value) << key;
}

TEST_F(ImageIo, OneBinSizeOtherThanOneWritesBoth) {
  const std::string out = path("out.vif");
  open_output(out);
  ImgHeadBlk& b = ihb[0];
  b.ImNum = 1;
  // BinSiz[2] is 2, which is not 1, so both BSize keys are written even though its flag is 0.
  // Orientation 2, Waxs and Numerator differ from their defaults, so they are written as well.
  b.BinSiz[2] = {2.0f, 0};
  b.Orientation = {2, 1};
  b.Projection = {IO_ProWaxs, 1};
  b.AxisType[2] = {IO_AxisTypeNumerator, 1};
  int err = 0, status = -7;
  write_image_header(ib[0].Stream, 1, &b, &err, &status);
  ASSERT_EQ(status, Success);
  long dim[3] = {2, 1, 1};
  float pixel = 0.0f;
  vif_write_data(ib[0].Stream, 1, 1, dim, &pixel, FloatMachineType, &err, &status);
  close_all();
  EXPECT_EQ(key_of(out, 1, "BSize_1"), "1");
  EXPECT_EQ(key_of(out, 1, "BSize_2"), "2");
  EXPECT_EQ(key_of(out, 1, "RasterOrientation"), "2");
  EXPECT_EQ(key_of(out, 1, "ProjectionType"), "Waxs");
  EXPECT_EQ(key_of(out, 1, "AxisType_2"), "Numerator");
}

TEST_F(ImageIo, NewOutputCarriesThePassedHeader) {
  const std::string in = path("in.vif");
  write_image(in, 1,
              {{"Sample", "water"},
               {"Center_1", "3"},
               {"Center_2", "4"},
               {"RasterOrientation", "1"},
               {"History-1", "earlier run"}});
  open_input(in);
  cb.PassHeader.V = 1;
  // The history gets the command line kelo_rot -pass, which the output is expected to carry as
  // History-2 after the passed History-1.
  vif_history_new(KeloHistoryKey);
  vif_history_argv(KeloHistoryKey, "kelo_rot");
  vif_history_argv(KeloHistoryKey, "-pass");
  int status = -7;
  ASSERT_EQ(read_header(1, &status), 1);
  ASSERT_EQ(status, Success);
  // The geometry transform left Center_2 without value (say the axes were
  // exchanged and only Center_1 was known after all).
  ihb[1].Center[2].I = 0;

  const std::string out = path("out.vif");
  open_output(out);
  num[0] = 1;
  // ihb[1] is the template, so the output takes the input's dimensions 4 x 3 and its passed
  // header.
  NewImageHeader(&cb, ib, 0, num, ihb, &ihb[1], nullptr, &status);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[0].I, 1);
  EXPECT_EQ(ihb[0].Dim[1], 4);
  int err = 0;
  write_image_header(ib[0].Stream, 1, &ihb[0], &err, &status);
  ASSERT_EQ(status, Success);
  std::vector<float> data(12, 0.0f);
  vif_write_data(ib[0].Stream, 1, 1, ihb[0].Dim, data.data(), FloatMachineType, &err, &status);
  ASSERT_EQ(status, 0);
  close_all();
  EXPECT_EQ(key_of(out, 1, "Sample"), "water");
  EXPECT_EQ(key_of(out, 1, "Center_1"), "3");
  // The value in the block decides: Center_2 was present in the passed header, but it is left out
  // because its flag was cleared.
  EXPECT_EQ(key_of(out, 1, "Center_2"), "<absent>");
  EXPECT_EQ(key_of(out, 1, "RasterOrientation"), "1"); // written over a copy
  EXPECT_EQ(key_of(out, 1, "History-1"), "earlier run");
  EXPECT_EQ(key_of(out, 1, "History-2"), "kelo_rot -pass");
}

TEST_F(ImageIo, ProtectedFilesAndImages) {
  const std::string out = path("out.vif");
  write_image(out, 1, {});
  open_output(out);
  num[0] = 1;
  int status = -7;
  // out.vif already holds image 1. IO_FileProtect refuses the existing file, and IO_ImageProtect
  // refuses only the existing image, so image 2 succeeds.
  ib[0].StreamOpenMode = IO_FileProtect;
  new_image_header(&cb, ib, 0, num, ihb, nullptr, nullptr, &status);
  EXPECT_EQ(status, FileProtected);
  ib[0].StreamOpenMode = IO_ImageProtect;
  new_image_header(&cb, ib, 0, num, ihb, nullptr, nullptr, &status);
  EXPECT_EQ(status, ImageProtected);
  num[0] = 2;
  new_image_header(&cb, ib, 0, num, ihb, nullptr, nullptr, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(ihb[0].I, 1);
  std::strcpy(ib[0].Orientation.V, "17");
  ib[0].Orientation.I = -1;
  // An orientation option of 17 is refused here as well.
  new_image_header(&cb, ib, 0, num, ihb, nullptr, nullptr, &status);
  EXPECT_EQ(status, InvalidOrientation);
}

TEST_F(ImageIo, InitFunctionRunsAfterTheOptions) {
  ib[0].StreamOpenMode = IO_DontReadWrite;
  std::strcpy(ib[0].Dummy.V, "-5");
  ib[0].Dummy.I = -1;
  // A lambda without captures is needed to convert to a plain function pointer, so the value it
  // saw is passed out through a static.
  static float seen_dummy;
  auto init = [](CmdBlk*, long*, ImgHeadBlk* blocks, int* pstatus) {
    seen_dummy = blocks[0].Dummy.V;
    blocks[0].Title = {};
    std::strcpy(blocks[0].Title.V, "from init");
    blocks[0].Title.I = 1;
    *pstatus = Success;
  };
  int status = -7;
  // The init function sees the dummy -5 from the options and can overwrite the title, which shows
  // that it runs after the options are applied.
  new_image_header(&cb, ib, 0, num, ihb, nullptr, init, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(seen_dummy, -5.0f);
  EXPECT_STREQ(ihb[0].Title.V, "from init");
  EXPECT_EQ(ihb[0].I, 1);
}

// ---- Single keys ------------------------------------------------------------------

TEST_F(ImageIo, SingleKeyReadersAndWriters) {
  const std::string in = path("in.vif");
  write_image(in, 1, {{"Count", "2*21"}, {"Gain", "0.5"}, {"Note", "x y"}});
  open_input(in);
  int status = -7;
  ASSERT_EQ(read_header(1, &status), 1);
  long count = 0;
  float gain = 0;
  char note[IO_len] = {};
  // The header text 2*21 is evaluated to 42.
  EXPECT_EQ(ReadHeaderLong(&cb, 1, ihb, "Count", &count, &status), 1);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(ReadHeaderFloat(&cb, 1, ihb, "Gain", &gain, &status), 1);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(ReadHeaderLine(&cb, 1, ihb, "Note", note, &status), 1);
  EXPECT_STREQ(note, "x y");
  // An absent key returns 0 and is not an error.
  EXPECT_EQ(ReadHeaderLong(&cb, 1, ihb, "Absent", &count, &status), 0);
  EXPECT_EQ(status, Success);

  // I = 0 marks the header as not initialized, so the write is refused.
  ihb[0].I = 0;
  WriteHeaderLong(&cb, 0, ihb, "Count", 1, &status);
  EXPECT_EQ(status, HeaderNotInitialized);
  ihb[0].I = 1;
  // With the block's open mode IO_Dummy, the write reports Success without any file.
  ihb[0].StreamOpenMode = IO_Dummy;
  WriteHeaderLine(&cb, 0, ihb, "Note", "nothing", &status);
  EXPECT_EQ(status, Success);
}

TEST_F(ImageIo, ImageDimensionFromOptionsAndFile) {
  const std::string in = path("in.vif");
  write_image(in, 1, {});
  open_input(in);
  long d1 = 0, d2 = 0;
  int status = -7;
  // The file gives 4 x 3. An option of 7 then overrides only the second dimension, and the output
  // block, which has no stream, gives -1 for both.
  ReadImageDimension(&cb, ib, 1, num, &d1, &d2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(d1, 4);
  EXPECT_EQ(d2, 3);
  std::strcpy(ib[1].Dim[2].V, "7");
  ib[1].Dim[2].I = -1;
  ReadImageDimension(&cb, ib, 1, num, &d1, &d2, &status);
  EXPECT_EQ(d1, 4);
  EXPECT_EQ(d2, 7);
  ReadImageDimension(&cb, ib, 0, num, &d1, &d2, &status);
  EXPECT_EQ(d1, -1);
  EXPECT_EQ(d2, -1);
}

TEST(KeloImageVersion, NamesBothDataVersions) {
  // The version text names both data versions. 2.40 also matches the KeloDataVersion key written
  // to output headers.
  const std::string version = KeloImageVersion();
  EXPECT_NE(version.find("KeloImage"), std::string::npos);
  EXPECT_NE(version.find("(SDV = 2.40, GDV = 2.42)"), std::string::npos);
}

} // namespace
