/*
 * Exercises the kelo routines through their C-style interfaces. Header blocks from
 * init_header_block are filled field by field, each routine writes its result and a status through
 * pointers, and the tests compare these with values worked out by hand. Status variables start at
 * values the routine must overwrite, such as -5, so a call that never sets them fails the check.
 * GetReference, GetReferenceC and GetReferenceParameters turn a reference system into an offset
 * and a pixel size. Affine maps block 1 into block 0, and the rectangle, update and arc_lfactor
 * routines build on those offsets and sizes.
 */
#include "fatal_expect.hpp"
#include "keloroutine.hpp"

#include "keloerror.hpp"

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
// Two default header blocks with indices 0 and 1, because the routines take an array of blocks
// indexed by block number.
struct Blocks {
  ImgHeadBlk ihb[2];
  Blocks() {
    init_header_block(ihb, 0);
    init_header_block(ihb, 1);
  }
};
} // namespace

TEST(GetReference, ArraySystemNeedsNothing) {
  Blocks b;
  float o1, o2, p1, p2;
  int status = -5;
  // With the array system every block gets offset 0.5 and pixel size 1 in both coordinates,
  // without reading any header value.
  GetReference(IO_Array, 1, b.ihb, &o1, &o2, &p1, &p2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(o1, 0.5f);
  EXPECT_EQ(o2, 0.5f);
  EXPECT_EQ(p1, 1.0f);
  EXPECT_EQ(p2, 1.0f);
}

TEST(GetReference, SystemsAndTheirParameters) {
  Blocks b;
  ImgHeadBlk& h = b.ihb[1];
  // Block 1, first coordinate: offset 2, centre 10, pixel size 1e-4, binning 3. The expected
  // offsets below are offset + 0.5 = 2.5, or for the centred systems that minus the centre, 2.5 -
  // 10 = -7.5. The pixel sizes are 1, the binning 3, the pixel size 1e-4, or for Tangens 1e-4 /
  // 0.5 = 2e-4 from the sample distance.
  h.Offset[1] = {2, 1}, h.Center[1] = {10, 1}, h.PixSiz[1] = {1e-4f, 1}, h.BinSiz[1] = {3, 1};
  h.SampleDistance = {0.5f, 1};
  struct Case {
    long rsys;
    float off, ps;
  } cases[] = {
      {IO_Image, 2.5f, 1.0f}, {IO_Center, -7.5f, 1.0f},  {IO_Region, 2.5f, 3.0f},
      {IO_Real, 2.5f, 1e-4f}, {IO_Normal, -7.5f, 1e-4f}, {IO_Tangens, -7.5f, 2e-4f},
  };
  for (const auto& c : cases) {
    float off = 0, ps = 0;
    int status = -5;
    GetReferenceC(c.rsys, b.ihb, 1, 1, &off, &ps, &status);
    EXPECT_EQ(status, Success) << c.rsys;
    EXPECT_FLOAT_EQ(off, c.off) << c.rsys;
    EXPECT_FLOAT_EQ(ps, c.ps) << c.rsys;
  }
  // Tangens does not need the wavelength; Kelo with 0.1 nm and 1 m is 10 x pixel size.
  h.SampleDistance = {1, 1};
  h.WaveLength = {1e-10f, 1};
  float off, ps;
  int status;
  GetReferenceC(IO_Kelo, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ps, 1e-3f);
}

TEST(GetReference, MissingParametersAndUnknownSystem) {
  Blocks b;
  // Only the offset is set, so the Center system, which also needs the centre, must fail with a
  // message naming the system; status starts at 0 and must turn into Failed.
  b.ihb[1].Offset[1] = {0, 1};
  float off, ps;
  int status = 0;
  CaptureStderr();
  GetReferenceC(IO_Center, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(GetCapturedStderr(),
            "GetReferenceC : Missing parameters for the chosen reference system (Center)\n");
  EXPECT_EQ(status, Failed);
  CaptureStderr();
  // 9 is passed as a system number the routine does not know.
  GetReferenceC(9, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(GetCapturedStderr(), "GetReferenceC : Unknown reference system 9\n");
  EXPECT_EQ(status, Failed);
}

TEST(GetReferenceParameters, OutputShiftMovesOnlyBlockZero) {
  Blocks b;
  CmdBlk cb;
  cb.RSys = {IO_Image, 1};
  // Both blocks get offset 0 in both coordinates, so before any shift the image system gives 0.5
  // everywhere.
  for (auto& h : b.ihb)
    h.Offset[1] = {0, 1}, h.Offset[2] = {0, 1};
  // A shift flagged -1 on output block 0 lowers its first-coordinate offset by 2, to -1.5; block 1
  // and the second coordinate keep 0.5.
  b.ihb[0].Shift[1] = {2.0f, -1};
  float o1[2], o2[2], p1[2], p2[2];
  int status = -5;
  GetReferenceParameters(&cb, b.ihb, 0, 1, o1, o2, p1, p2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(o1[0], 0.5f - 2.0f);
  EXPECT_EQ(o1[1], 0.5f);
  EXPECT_EQ(o2[0], 0.5f);
}

namespace {
// Input and output blocks of n x n pixels with a dummy of -1 in force; the
// input holds distinct values, the output is all dummy.
struct AffineBlocks {
  CmdBlk cb;
  ImgHeadBlk ihb[2];
  // Block 0 is the output and starts all dummy; block 1 is the input with values 1 to n*n. No
  // input pixel equals the dummy, and each copied value shows where it came from. Centres sit at
  // n/2, e.g. 3 for n = 6.
  explicit AffineBlocks(long n, long rsys = IO_Image) {
    cb.ImgBlkLen = 2;
    cb.RSys = {rsys, 1};
    for (int blk = 0; blk < 2; ++blk) {
      init_header_block(ihb, blk);
      ImgHeadBlk& b = ihb[blk];
      b.I = 1;
      b.Dim[0] = 2, b.Dim[1] = n, b.Dim[2] = n;
      b.Dummy = {-1.0f, 1}, b.DDummy = {0.1f, 1};
      b.Offset[1] = {0, 1}, b.Offset[2] = {0, 1};
      b.Center[1] = {float(n) / 2, 1}, b.Center[2] = {float(n) / 2, 1};
      b.PixSiz[1] = {1e-4f, 1}, b.PixSiz[2] = {1e-4f, 1};
      b.Data.assign(n * n, blk == 0 ? -1.0f : 0.0f);
    }
    for (long i = 0; i < n * n; ++i)
      ihb[1].Data[i] = float(i + 1);
  }
};
} // namespace

TEST(RoutineAffine, IdentityCopiesTheImage) {
  AffineBlocks a(6);
  // The first two rows of t hold the 2x2 matrix; the third row stays zero in every test here.
  double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  int status = -5;
  Affine(&a.cb, a.ihb, 1, 0, t, 0, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(a.ihb[0].Data, a.ihb[1].Data);
  // Under the identity the centre 6 / 2 = 3 and the pixel size 1e-4 pass through unchanged.
  EXPECT_EQ(a.ihb[0].Center[1].V, 3.0f);
  EXPECT_FLOAT_EQ(a.ihb[0].PixSiz[1].V, 1e-4f);
}

TEST(RoutineAffine, QuarterTurnAboutImageOriginLeavesOutputDummy) {
  AffineBlocks a(6);
  double t[3][2] = {{0, 1}, {-1, 0}, {0, 0}}; // 90 degrees counter-clockwise
  int status = -5;
  // Turning about the image origin in the image system sends every pixel of the 6 x 6 input
  // outside the output, so all 36 values stay dummy.
  Affine(&a.cb, a.ihb, 1, 0, t, 0, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(a.ihb[0].Data, ImageArray(36, -1.0f));
}

TEST(RoutineAffine, QuarterTurnAboutCentreKeepsImageCentred) {
  const long n = 4;
  AffineBlocks a(n, IO_Center);
  double t[3][2] = {{0, 1}, {-1, 0}, {0, 0}};
  int status = -5;
  Affine(&a.cb, a.ihb, 1, 0, t, 0, &status);
  // Example for n = 4: output (0, 0) takes input (0, 3), index 12, value 13; output (3, 0) takes
  // input (0, 0), value 1.
  ASSERT_EQ(status, Success);
  // Output pixel (i1, i2) comes from input pixel (i2, n - 1 - i1).
  for (long i2 = 0; i2 < n; ++i2)
    for (long i1 = 0; i1 < n; ++i1)
      EXPECT_EQ(a.ihb[0].Data[i1 + i2 * n], a.ihb[1].Data[i2 + (n - 1 - i1) * n])
          << i1 << "," << i2;
  EXPECT_EQ(a.ihb[0].Center[1].V, 2.0f); // the centre does not follow in the centre system
}

TEST(RoutineAffine, SingularMatrixAndTooFewBlocks) {
  AffineBlocks a(4);
  double zero[3][2] = {};
  int status = 0;
  // An all-zero matrix cannot be inverted, so the status is FloatingPointError and the 4 x 4
  // output stays dummy.
  Affine(&a.cb, a.ihb, 1, 0, zero, 0, &status);
  EXPECT_EQ(status, FloatingPointError);
  EXPECT_EQ(a.ihb[0].Data, ImageArray(16, -1.0f));
  // ImgBlkLen 1 says only one block exists while Affine needs two; the earlier status is replaced
  // by Failed.
  a.cb.ImgBlkLen = 1;
  double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  CaptureStderr();
  Affine(&a.cb, a.ihb, 1, 0, t, 0, &status);
  EXPECT_EQ(GetCapturedStderr(), " ERROR in Affine: Not enough image blocks (1 / 2) found\n");
  EXPECT_EQ(status, Failed);
}

TEST(RoutineAffine, ScalingByTwoHalvesPixelSizes) {
  AffineBlocks a(8);
  double t[3][2] = {{2, 0}, {0, 2}, {0, 0}};
  int status = -5;
  // Scaling by 2 with n = 8 turns pixel size 1e-4 into 0.5e-4 in both coordinates and moves the
  // centre from 4 to 8.
  Affine(&a.cb, a.ihb, 1, 0, t, 0, &status);
  ASSERT_EQ(status, Success);
  EXPECT_FLOAT_EQ(a.ihb[0].PixSiz[1].V, 0.5e-4f);
  EXPECT_FLOAT_EQ(a.ihb[0].PixSiz[2].V, 0.5e-4f);
  EXPECT_FLOAT_EQ(a.ihb[0].BinSiz[1].V, 0.5f);
  EXPECT_FLOAT_EQ(a.ihb[0].Center[1].V, 8.0f); // the centre follows the map
}

TEST(Ranges, SmallAndLargeRectanglesOfTwoImages) {
  Blocks b;
  b.ihb[0].Dim[1] = 10, b.ihb[1].Dim[1] = 4;
  float off_1[2] = {0.5f, 3.5f}, ps_1[2] = {1, 1}, off_2[2] = {0.5f, 0.5f}, ps_2[2] = {1, 1};
  CmdBlk cb;
  float w1, w3;
  // Output block 0 has 10 pixels at offset 0.5, so its edges are 0 and 10; input block 1 has 4
  // pixels at offset 3.5, edges 3 and 7. The small rectangle is their overlap, 3 to 7.
  GetSmallRectangle(&cb, b.ihb, 1, 1, 0, 0, 1, off_1, ps_1, off_2, ps_2, &w1, &w3);
  EXPECT_EQ(w1, 3.0f);
  EXPECT_EQ(w3, 7.0f);
  // The large rectangle is the hull of both ranges, 0 to 10.
  GetLargeRectangle(&cb, b.ihb, 1, 1, 0, 0, 1, off_1, ps_1, off_2, ps_2, &w1, &w3);
  EXPECT_EQ(w1, 0.0f);
  EXPECT_EQ(w3, 10.0f);
  b.ihb[1].DoNotScale = 1; // left out
  // With block 1 left out only block 0 bounds the overlap, so the upper edge becomes 10.
  GetSmallRectangle(&cb, b.ihb, 1, 1, 0, 0, 1, off_1, ps_1, off_2, ps_2, &w1, &w3);
  EXPECT_EQ(w3, 10.0f);
  // Coordinate 3 is not defined here, so the call ends in the fatal path; throws_fatal checks the
  // exact stderr text.
  EXPECT_TRUE(throws_fatal(
      [&] { GetSmallRectangle(&cb, b.ihb, 1, 3, 0, 0, 1, off_1, ps_1, off_2, ps_2, &w1, &w3); },
      stderr, "^ERROR: Undefined input coordinate 3 in GetSmallRectangle\n$"));
}

TEST(Ranges, UpdateScalesOutputUnlessSetByOption) {
  Blocks b;
  CmdBlk cb;
  cb.RSys = {IO_Region, 1};
  float off[2] = {0, 0}, ps_1[2] = {2, 1}, ps_2[2] = {1, 1};
  b.ihb[0].PixSiz[1] = {1e-4f, 1};
  b.ihb[0].Center[1] = {10, 1};
  int status = -5;
  // In the region system with offsets 0, the output pixel size 1e-4 doubles to 2e-4 and the centre
  // 10 halves to 5, because the pixel sizes passed are 2 and 1.
  UpdateLinearParameters(&cb, b.ihb, 1, 1, 0, 1, 1, off, off, ps_1, ps_2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(b.ihb[0].PixSiz[1].V, 2e-4f);
  EXPECT_FLOAT_EQ(b.ihb[0].Center[1].V, 5.0f);
  // A centre flagged -1, as set by option, keeps its value 10.
  b.ihb[0].Center[1] = {10, -1};
  UpdateLinearParameters(&cb, b.ihb, 1, 1, 0, 1, 1, off, off, ps_1, ps_2, &status);
  EXPECT_FLOAT_EQ(b.ihb[0].Center[1].V, 10.0f);
  float zero[2] = {0, 0};
  // A zero pixel size would divide by zero, and the routine reports DivByZero instead.
  UpdateLinearParameters(&cb, b.ihb, 1, 1, 0, 1, 1, off, off, zero, ps_2, &status);
  EXPECT_EQ(status, DivByZero);
}

TEST(Ranges, ArcFactorNeedsCentredSystem) {
  Blocks b;
  CmdBlk cb;
  int status = 0;
  testing::internal::CaptureStdout();
  // The image system is refused, and a list of the allowed systems goes to stdout.
  arc_lfactor(&cb, b.ihb, 1, IO_Image, 0.0f, 1, 0, &status);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Only the following reference systems"),
            std::string::npos);
  EXPECT_EQ(status, Failed);
  ImgHeadBlk& h = b.ihb[1];
  h.Dim[1] = 3, h.Dim[2] = 1;
  h.Data = {1, 1, 1};
  // Three pixels in a row have centres 0.5, 1.5 and 2.5, and the centre is at 1.5. They lie at
  // distances -1, 0 and 1, so the ones become 1, 0, 1.
  h.Offset[1] = {0, 1}, h.Offset[2] = {0, 1}, h.Center[1] = {1.5f, 1}, h.Center[2] = {0.5f, 1};
  arc_lfactor(&cb, b.ihb, 1, IO_Center, 0.0f, 0, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(h.Data, (ImageArray{1, 0, 1})); // squared radius from the centre pixel
}
