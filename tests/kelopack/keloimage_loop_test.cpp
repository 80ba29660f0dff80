/*
 * Runs ImageLoop from start to end on small files in a directory of each test's own. write_input
 * creates images whose pixels hold the image number and the pixel index, the loop calls a routine
 * on each pass to add the input into the output, and read checks the resulting pixels. The tests
 * cover one output per input image, summing every pass into one image, a missing input file,
 * %-numbered input and output names, and the interpolation settings. SetUp initializes the options
 * of two blocks, 0 for the output and 1 for the input, before each test names them.
 */
#include "keloimage.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"
#include "kelooption.hpp"
#include "vifio.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Output pixel = input pixel + 1000 * pass count of the output image.
void add_input(CmdBlk* /*pcb*/, long* /*num*/, ImgHeadBlk* ihb, int* pstatus) {
  *pstatus = Success;
  ImgHeadBlk& out = ihb[0];
  const ImgHeadBlk& in = ihb[1];
  // The loop stops at the shorter of the two arrays, so Data of different sizes is never read or
  // written past its end.
  for (size_t i = 0; i < out.Data.size() && i < in.Data.size(); ++i)
    UPDATE(out.Data[i], in.Data[i], out.Dummy.V, out.DDummy.V);
}

class ImageLoopTest : public testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // The process id and the test name keep each run and each test in a directory of its own.
    // Leftovers from an earlier run are removed first.
    dir = fs::path(tmp ? tmp : "/tmp") /
          ("kelo_loop_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    InitOptions("", "test", nullptr, 1, &cb, ib, 2);
    // MainName is declared char*, so the literal needs a const_cast.
    cb.MainName = const_cast<char*>("test");
  }
  void TearDown() override {
    vif_free_all();
    fs::remove_all(dir);
  }
  std::string path(const char* name) { return (dir / name).string(); }

  // Images first..last of 3 x 2 pixels with value 10 * image + index.
  void write_input(const char* name, long first, long last) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "new", &err, &status);
    ASSERT_EQ(status, 0);
    for (long n = first; n <= last; ++n) {
      std::vector<float> data(6);
      for (int i = 0; i < 6; ++i)
        data[i] = float(10 * n + i);
      vif_write_header_float(stream, n, 1, "Dummy", -1.0f, &err, &status);
      const long dim[3] = {2, 3, 2};
      // Two dimensions of 3 and 2 make the 6 floats of data.
      vif_write_data(stream, n, 1, dim, data.data(), 9, &err, &status);
      ASSERT_EQ(status, 0);
    }
    vif_close_data_file(stream, &err, &status);
  }
  void set_name(int blk, const std::string& name) {
    std::snprintf(ib[blk].Name.V, sizeof ib[blk].Name.V, "%s", name.c_str());
    ib[blk].Name.I = 1;
  }
  std::vector<float> read(const char* name, long number) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    std::vector<long> dim;
    size_t size = 0;
    void* data = nullptr;
    vif_read_data(stream, number, 1, &dim, &size, &data, 9, &err, &status);
    std::vector<float> values;
    // Only the first 6 floats are copied, and only when reading succeeded. A failed read gives an
    // empty vector, which the size checks catch.
    if (status == 0) values.assign(static_cast<float*>(data), static_cast<float*>(data) + 6);
    vif_close_data_file(stream, &err, &status);
    return values;
  }

  fs::path dir;
  CmdBlk cb;
  ImgBlk ib[2];
};

} // namespace

TEST_F(ImageLoopTest, OneOutputImagePerInputImage) {
  write_input("in.vif", 3, 7);
  set_name(1, path("in.vif"));
  set_name(0, path("out.vif"));
  // The input must exist and is protected from writing, while the output refuses to overwrite
  // existing images.
  ib[1].OpenMode = {IO_Old | IO_FileProtect, 1};
  ib[0].OpenMode = {IO_ImageProtect, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, add_input, nullptr, nullptr, 1, &status);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success) << out;
  EXPECT_NE(out.find("Reading image: " + path("in.vif") + ", Image : 3 done\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Writing : " + path("out.vif") + ", Image : 7\n"), std::string::npos) << out;
  for (long n = 3; n <= 7; ++n)
    EXPECT_EQ(read("out.vif", n)[4], float(10 * n + 4)) << n;
}

TEST_F(ImageLoopTest, OutputIncrementZeroAddsAllPasses) {
  write_input("in.vif", 1, 3);
  set_name(1, path("in.vif"));
  set_name(0, path("sum.vif"));
  // An increment of 0 sends every pass to output image 1, so pixel 0 sums the three inputs: 10 +
  // 20 + 30 = 60.
  ib[0].Inc = {0, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, add_input, nullptr, nullptr, 1, &status);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success) << out;
  EXPECT_EQ(read("sum.vif", 1)[0], 10.0f + 20.0f + 30.0f);
}

TEST_F(ImageLoopTest, MissingInputFileWithAllNeededWritesNothing) {
  set_name(1, path("missing.vif"));
  set_name(0, path("out.vif"));
  ib[1].OpenMode = {IO_Old | IO_FileProtect, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, add_input, nullptr, nullptr, 1, &status);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Success);
  // With the input file missing, ImageLoop still reports Success but creates no output file.
  EXPECT_FALSE(fs::exists(dir / "out.vif"));
}

TEST_F(ImageLoopTest, NumberedOutputNameGivesOneFilePerInputImage) {
  write_input("in.vif", 3, 5);
  set_name(1, path("in.vif"));
  // Two % signs give a two-digit number, so input images 3 to 5 go to image 1 of out03.vif to
  // out05.vif.
  set_name(0, path("out%%.vif"));
  ib[1].OpenMode = {IO_Old | IO_FileProtect, 1};
  ib[0].OpenMode = {IO_ImageProtect, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, add_input, nullptr, nullptr, 1, &status);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success) << out;
  EXPECT_EQ(Single2Multi(), 1);
  for (long n = 3; n <= 5; ++n) {
    const std::string name = "out0" + std::to_string(n) + ".vif";
    ASSERT_TRUE(fs::exists(dir / name)) << name << "\n" << out;
    const std::vector<float> values = read(name.c_str(), 1);
    ASSERT_EQ(values.size(), 6u) << name << "\n" << out;
    EXPECT_EQ(values[2], float(10 * n + 2)) << name;
  }
}

TEST_F(ImageLoopTest, NumberedInputNamesGoIntoOneOutputFile) {
  write_input("in1.vif", 1, 1);
  write_input("in2.vif", 1, 1);
  // in%.vif with FFirst 1 and FLast 2 names in1.vif and in2.vif. Image 1 of each has 12 at pixel
  // 2, and each is written to all.vif under its file number.
  set_name(1, path("in%.vif"));
  set_name(0, path("all.vif"));
  ib[1].OpenMode = {IO_Old | IO_FileProtect, 1};
  ib[1].FFirst = {1, 1};
  ib[1].FLast = {2, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, add_input, nullptr, nullptr, 1, &status);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success) << out;
  EXPECT_EQ(Multi2Single(), 1);
  // One output image per input file, numbered by the file number.
  for (long n = 1; n <= 2; ++n) {
    const std::vector<float> values = read("all.vif", n);
    ASSERT_EQ(values.size(), 6u) << n << "\n" << out;
    EXPECT_EQ(values[2], 12.0f);
  }
}

namespace {

// What the interpolation is set to while the routine runs.
struct SeenInterpolation {
  // The values returned by Ipolmode(0), Ipolweight(0) and Ipolmin(-1.0f) when called from inside
  // the routine.
  int mode = 0, weight = 0;
  float minimum = 0.0f;
};
SeenInterpolation seen;

void note_interpolation(CmdBlk* pcb, long* num, ImgHeadBlk* ihb, int* pstatus) {
  seen = {Ipolmode(0), Ipolweight(0), Ipolmin(-1.0f)};
  add_input(pcb, num, ihb, pstatus);
}

} // namespace

// -aa, -vw and -pmin are settings of the run: the parser stores them, the
// loop hands them to the interpolation for the routine.
TEST_F(ImageLoopTest, InterpolationSettingsOfTheCommandBlockReachTheRoutine) {
  const int mode = Ipolmode(0), weight = Ipolweight(0);
  const float minimum = Ipolmin(-1.0f);
  write_input("in.vif", 1, 1);
  set_name(1, path("in.vif"));
  set_name(0, path("out.vif"));
  cb.AntiAliased = {1, 1};
  cb.VarianceWeight = {1, 1};
  cb.IPMin = {0.125f, 1};
  int status = -5;
  testing::internal::CaptureStdout();
  ImageLoop(&cb, ib, note_interpolation, nullptr, nullptr, 1, &status);
  testing::internal::GetCapturedStdout();
  // The settings saved before the run are passed back afterwards, so later tests find the
  // interpolation as it was.
  Ipolmode(mode), Ipolweight(weight), Ipolmin(minimum);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(seen.mode, IPOL_ANTIALIASED);
  EXPECT_EQ(seen.weight, IPOL_WEIGHTED);
  EXPECT_EQ(seen.minimum, 0.125f);
}
