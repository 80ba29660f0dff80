/*
 * Exercises the per-pixel image conditioning routines on small float arrays stored row by row,
 * indexed i2 * d1 + i1, with D as the dummy and DD as its tolerance. Each routine takes the dummy
 * pair and treats matching pixels as missing, and a dummy of 0 means no dummy is in force, which
 * changes how pixels are treated. Variances travel beside the data, with -1 marking a pixel whose
 * variance is lost. condition_2d combines clipping, binning, scaling and reorientation on a header
 * block and updates its geometry. The last test checks that the worker count changes no output
 * byte.
 */
#include "keloimage.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"
#include "numio.hpp"
#include "workers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
// Dummy value and the tolerance passed with it to every routine and to DUMMY.
constexpr float D = -1.0f, DD = 0.1f;
}

TEST(ClipData, MinimumClipWithAndWithoutDummy) {
  std::vector<float> data = {-3, 0.5f, 2, 7}, var = {1, 1, 1, 1};
  // With dummy 0 nothing is in force, so -3, below the minimum 0, becomes 0 and its variance
  // becomes -1; the maximum's flag is 0, so 7 stays.
  clip_data_2d(data.data(), var.data(), 2, 2, 0.0f, 0.0f, 0.0f, 1, 0.0f, 0);
  EXPECT_EQ(data, (std::vector<float>{0, 0.5f, 2, 7}));
  EXPECT_EQ(var, (std::vector<float>{-1, 1, 1, 1}));

  data = {-3, 0.5f, D, 7};
  // With D in force, -3 (below 0) and 7 (above 5) both become D, and the existing D stays.
  clip_data_2d(data.data(), nullptr, 2, 2, D, DD, 0.0f, 1, 5.0f, 1);
  EXPECT_EQ(data, (std::vector<float>{D, 0.5f, D, D}));
}

TEST(GnawData, EllipseAroundSingleDummy) {
  // Radii (2, 0): two pixels each side in the same row, nothing in other rows.
  const long d1 = 7, d2 = 3;
  std::vector<float> data(d1 * d2, 5.0f), var(d1 * d2, 2.0f);
  data[1 * d1 + 3] = D;
  int status = -5;
  // The status starts at -5 so success must be written. The dummy at (3, 1) spreads over i1 = 1..5
  // in row 1, and the gnawed variances become -1.
  gnaw_data_2d(data.data(), var.data(), d1, d2, D, DD, 2, 0, &status);
  EXPECT_EQ(status, Success);
  for (long i2 = 0; i2 < d2; ++i2)
    for (long i1 = 0; i1 < d1; ++i1) {
      const bool gnawed = i2 == 1 && i1 >= 1 && i1 <= 5;
      EXPECT_EQ(data[i2 * d1 + i1], gnawed ? D : 5.0f) << i1 << "," << i2;
      EXPECT_EQ(var[i2 * d1 + i1], gnawed ? -1.0f : 2.0f);
    }
}

TEST(GnawData, EllipseShapeMatchesDefinition) {
  // Radii (2, 2): g1 = g2 = 5, so the marked offsets are those with
  // dx^2 + dy^2 <= 5 — the corners (2, 2) stay.
  const long d = 9;
  std::vector<float> data(d * d, 1.0f);
  data[4 * d + 4] = D;
  int status;
  gnaw_data_2d(data.data(), nullptr, d, d, D, DD, 2, 2, &status);
  for (long dy = -4; dy <= 4; ++dy)
    for (long dx = -4; dx <= 4; ++dx) {
      // This is the condition dx^2 + dy^2 <= 5 multiplied through by 5 and limited to the radius
      // box.
      const bool inside = std::abs(dx) <= 2 && std::abs(dy) <= 2 && dx * dx * 5 + dy * dy * 5 <= 25;
      EXPECT_EQ(data[(4 + dy) * d + 4 + dx], inside ? D : 1.0f) << dx << "," << dy;
    }
  // Without a dummy in force nothing changes.
  std::vector<float> plain = {0, 1, 2, 3};
  gnaw_data_2d(plain.data(), nullptr, 2, 2, 0.0f, 0.0f, 1, 1, &status);
  EXPECT_EQ(plain, (std::vector<float>{0, 1, 2, 3}));
}

TEST(RebinData, DropsRemainderSumsOrAveragesValidValues) {
  // 5 x 5 binned by 2: 2 x 2, last column and row dropped.
  std::vector<float> data(25), var(25, 1.0f);
  for (int i = 0; i < 25; ++i)
    data[i] = float(i);
  data[0] = D; // one dummy in the first block
  long d1 = 5, d2 = 5;
  // Input and output share the buffer, and d1 and d2 are overwritten with the binned size 5 / 2 =
  // 2. With averaging off, a block holds the sum of its valid pixels: block 0 skips the dummy at
  // index 0, giving 1 + 5 + 6 = 12 and a variance of 1 + 1 + 1 = 3.
  rebin_data_2d(data.data(), data.data(), var.data(), var.data(), &d1, &d2, D, DD, 2, 2, 0);
  EXPECT_EQ(d1, 2);
  EXPECT_EQ(d2, 2);
  EXPECT_FLOAT_EQ(data[0], 1 + 5 + 6);
  EXPECT_FLOAT_EQ(data[1], 2 + 3 + 7 + 8);
  EXPECT_FLOAT_EQ(data[2], 10 + 11 + 15 + 16);
  EXPECT_FLOAT_EQ(data[3], 12 + 13 + 17 + 18);
  EXPECT_FLOAT_EQ(var[0], 3.0f);

  std::vector<float> avg = {D, 2, 4, 6}, avar = {1, 2, 3, 4};
  d1 = 2, d2 = 2;
  // With averaging, the three valid values give (2 + 4 + 6) / 3 = 4, and the variance is the
  // summed variances over the count squared, (2 + 3 + 4) / 9 = 1.
  rebin_data_2d(avg.data(), avg.data(), avar.data(), avar.data(), &d1, &d2, D, DD, 2, 2, 1);
  EXPECT_FLOAT_EQ(avg[0], 4.0f);
  EXPECT_FLOAT_EQ(avar[0], 9.0f / 9.0f);

  std::vector<float> dummies = {D, D, D, D}, dvar = {1, 1, 1, 1};
  d1 = 2, d2 = 2;
  // A block with no valid pixel becomes D with variance -1.
  rebin_data_2d(dummies.data(), dummies.data(), dvar.data(), dvar.data(), &d1, &d2, D, DD, 2, 2, 1);
  EXPECT_EQ(dummies[0], D);
  EXPECT_EQ(dvar[0], -1.0f);
}

TEST(TransformFloat, IdentityIsBitExactAndDummiesStay) {
  std::vector<float> data = {0.1f, -2.5f, D, 1e30f};
  const std::vector<float> before = data;
  transform_float_2d(data.data(), 2, 2, D, DD, 1.0f, 0.0f);
  // memcmp makes the identity check bit-exact, so a factor of 1 and a constant of 0 must not round
  // any value.
  EXPECT_EQ(std::memcmp(data.data(), before.data(), sizeof(float) * 4), 0);
  transform_float_2d(data.data(), 2, 2, D, DD, 2.0f, 1.0f);
  EXPECT_EQ(data, (std::vector<float>{2 * 0.1f + 1, -4.0f, D, 2e30f + 1}));
  std::vector<float> plain = {D};
  // With dummy 0 the value -1 is ordinary data and becomes 3 * -1 = -3.
  transform_float_2d(plain.data(), 1, 1, 0.0f, 0.0f, 3.0f, 0.0f); // no dummy in force
  EXPECT_EQ(plain[0], -3.0f);
}

TEST(MarkFloat, PatternOnAllDummyImageStaysDummy) {
  const long d1 = 12, d2 = 90;
  std::vector<float> data(d1 * d2, D);
  // Only dummy pixels are marked, set to D + DD / 2 = -0.95, which DUMMY still counts as a dummy.
  // All marks must fall in i1 < 8 and i2 < 80, and there must be more than 50 of them.
  mark_float_2d(data.data(), d1, d2, D, DD);
  const float marked = float(double(D) + double(DD) * 0.5);
  long count = 0;
  for (long i2 = 0; i2 < d2; ++i2)
    for (long i1 = 0; i1 < d1; ++i1) {
      const float v = data[i2 * d1 + i1];
      if (v == marked) {
        ++count;
        EXPECT_LT(i1, 8);
        EXPECT_LT(i2, 80);
      } else {
        EXPECT_EQ(v, D);
      }
      EXPECT_TRUE(DUMMY(v, D, DD));
    }
  EXPECT_GT(count, 50);
  // Valid pixels are never touched, and nothing happens without a dummy in force.
  std::vector<float> valid(d1 * d2, 3.0f);
  mark_float_2d(valid.data(), d1, d2, D, DD);
  EXPECT_EQ(valid, std::vector<float>(d1 * d2, 3.0f));
  std::vector<float> zero(d1 * d2, 0.0f);
  mark_float_2d(zero.data(), d1, d2, 0.0f, 0.0f);
  EXPECT_EQ(zero, std::vector<float>(d1 * d2, 0.0f));
}

TEST(ProgData, ValuesAndPropagatedVariances) {
  int err = 0;
  // A one-variable program computing 2 * i1val + 1; num_rmprog frees it once the checks are done.
  NumProg* prog = num_str2prog("i1val", "2*_i1val+1", nullptr, &err, 1, "i1val");
  ASSERT_NE(prog, nullptr);
  std::vector<float> data = {1, D, 3, 4}, var = {4, 7, 0, -1};
  int status = -5;
  // Pixel values become f(v), so 1, 3 and 4 give 3, 7 and 9, while the dummy keeps its value.
  prog_data_2d(data.data(), var.data(), 2, 2, D, DD, prog, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data, (std::vector<float>{3, D, 7, 9}));
  // (f(v) - f(v + sqrt(4)))^2 = (2*2)^2; the dummy gets -1; non-positive
  // variances stay while a dummy is in force.
  EXPECT_EQ(var, (std::vector<float>{16, -1, 0, -1}));

  std::vector<float> plain = {1, 2}, pvar = {-1, 0};
  prog_data_2d(plain.data(), pvar.data(), 2, 1, 0.0f, 0.0f, prog, &status);
  EXPECT_EQ(pvar, (std::vector<float>{0, 0})); // no dummy in force: become 0
  num_rmprog(prog, &err);

  // A program that ignores its variable gives variance 0 everywhere.
  NumProg* constant = num_str2prog("i1val", "5", nullptr, &err, 1, "i1val");
  ASSERT_NE(constant, nullptr);
  std::vector<float> cdata = {1, 2}, cvar = {4, 9};
  prog_data_2d(cdata.data(), cvar.data(), 2, 1, D, DD, constant, &status);
  EXPECT_EQ(cdata, (std::vector<float>{5, 5}));
  EXPECT_EQ(cvar, (std::vector<float>{0, 0}));
  num_rmprog(constant, &err);
}

TEST(ProgVardat, VariancesFromValueAndVariance) {
  int err = 0;
  // The program gets the pixel value and its variance, and its result replaces the variance, so 10
  // and 1 give 11.
  NumProg* prog = num_str2prog("i1err", "_v+_x", nullptr, &err, 2, "v", "x");
  ASSERT_NE(prog, nullptr);
  std::vector<float> data = {10, D, 2}, var = {1, 5, -3};
  int status = -5;
  prog_vardat_2d(data.data(), var.data(), 3, 1, D, DD, prog, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(var, (std::vector<float>{11, -1, 2})); // a negative variance counts as 0
  num_rmprog(prog, &err);
}

TEST(RebinData, TwoByTwoPathMatchesGeneralPath) {
  // The 2 x 2 path (no variances) and the general path (with variances) give
  // the same values, for odd sizes, dummies and both averaging modes.
  const long d1 = 9, d2 = 7;
  // Every fifth pixel is a dummy. 9 x 7 binned by 2 keeps 4 x 3 blocks, so both paths drop the odd
  // last column and row.
  std::vector<float> base(d1 * d2);
  for (long i = 0; i < d1 * d2; ++i)
    base[i] = (i % 5 == 0) ? D : 0.37f * float(i) - 3.0f;
  for (long ave : {0L, 1L}) {
    std::vector<float> fast = base, general = base, var(base.size(), 1.0f);
    long f1 = d1, f2 = d2, g1 = d1, g2 = d2;
    rebin_float_2d(fast.data(), fast.data(), &f1, &f2, D, DD, 2, 2, ave);
    rebin_data_2d(general.data(), general.data(), var.data(), var.data(), &g1, &g2, D, DD, 2, 2,
                  ave);
    ASSERT_EQ(f1, g1);
    ASSERT_EQ(f2, g2);
    for (long i = 0; i < f1 * f2; ++i)
      EXPECT_EQ(fast[i], general[i]) << i;
  }
}

namespace {
// Builds a block with a ramp 0, 1, 2, ... as data, optional unit variances, and D and DD as
// dummies with their flags set; ImgByteLen follows the data size.
ImgHeadBlk image(long d1, long d2, bool variances) {
  ImgHeadBlk b;
  init_header_block(&b, 0);
  b.Dim[0] = 2, b.Dim[1] = d1, b.Dim[2] = d2;
  b.Data.resize(d1 * d2);
  for (long i = 0; i < d1 * d2; ++i)
    b.Data[i] = float(i);
  if (variances) b.VarDat.assign(d1 * d2, 1.0f);
  b.ImgByteLen = b.Data.size() * sizeof(float);
  b.Dummy = {D, 1};
  b.DDummy = {DD, 1};
  return b;
}
// Feeds condition_2d the block's own clip, gnaw and value settings. Bin, factor and constant carry
// flag -1 only when they differ from the neutral 1, 1 and 0, so neutral values pass with flag 0.
void condition(ImgHeadBlk& b, long bin, float factor, float constant, long orientation,
               int simulate, int* status) {
  const IO_long bin_value{bin, bin > 1 ? -1 : 0};
  condition_2d(&b, b.MinClip, b.MaxClip, b.Gnaw[1], b.Gnaw[2], bin_value, bin_value, b.Val,
               b.ErrVal, {factor, factor != 1.0f ? -1 : 0}, {constant, constant != 0.0f ? -1 : 0},
               {1, 1}, orientation, simulate, 0, status);
}
} // namespace

TEST(Condition2d, BinningUpdatesHeaderAndSimulateOnlyHeader) {
  ImgHeadBlk b = image(5, 5, true);
  b.Offset[1] = {4, 1}, b.Center[1] = {3, 1}, b.PixSiz[1] = {1e-4f, 1};
  int status = -5;
  // Binning 5 x 5 by 2 averages, so block 0 is (0 + 1 + 5 + 6) / 4 = 3. The offset 4 and the
  // centre 3 are halved, the pixel size doubles, and BinSiz records the factor 2.
  condition(b, 2, 1.0f, 0.0f, 0, 0, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(b.Dim[1], 2);
  EXPECT_EQ(b.Dim[2], 2);
  EXPECT_EQ(b.Data.size(), 4u);
  EXPECT_EQ(b.VarDat.size(), 4u);
  EXPECT_EQ(b.Data[0], (0 + 1 + 5 + 6) / 4.0f);
  EXPECT_EQ(b.Offset[1].V, 2.0f);
  EXPECT_EQ(b.Center[1].V, 1.5f);
  EXPECT_FLOAT_EQ(b.PixSiz[1].V, 2e-4f);
  EXPECT_EQ(b.BinSiz[1].V, 2.0f);
  EXPECT_EQ(b.BinSiz[2].I, 1);

  ImgHeadBlk h = image(5, 5, false);
  h.Data.clear();
  // Simulation on a block with no data rewrites only the header, so the dimensions and the bin
  // size still change.
  condition(h, 2, 3.0f, 0.0f, 0, 1, &status);
  EXPECT_EQ(h.Dim[1], 2);
  EXPECT_EQ(h.BinSiz[1].V, 2.0f);
}

TEST(Condition2d, FactorScalesVariancesBySquareIgnoringConstant) {
  ImgHeadBlk b = image(2, 1, true);
  b.Data = {D, 2};
  int status;
  // 3 * 2 + 5 = 11, and each variance scales by 3^2 = 9 regardless of the constant, including the
  // one beside the dummy value.
  condition(b, 1, 3.0f, 5.0f, 0, 0, &status);
  EXPECT_EQ(b.Data, (ImageArray{D, 11}));
  EXPECT_EQ(b.VarDat, (ImageArray{9, 9}));
}

TEST(Condition2d, OrientationMirrorsArrayAndCentre) {
  // Orientation 2 mirrors coordinate 1.
  ImgHeadBlk b = image(3, 2, false);
  b.Center[1] = {0.5f, 1};
  int status;
  // Row 0, 1, 2 becomes 2, 1, 0, and the centre 0.5 moves to 3 - 0.5 = 2.5.
  condition(b, 1, 1.0f, 0.0f, 2, 0, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(b.Data, (ImageArray{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(b.Center[1].V, 2.5f);
  EXPECT_EQ(b.Orientation.V, 2);
  // Orientation 5 exchanges the axes: a transpose.
  ImgHeadBlk t = image(3, 2, true);
  t.PixSiz[1] = {1, 1}, t.PixSiz[2] = {2, 1};
  // The 3 x 2 image becomes 2 x 3, and the pixel sizes exchange axes.
  condition(t, 1, 1.0f, 0.0f, 5, 0, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(t.Dim[1], 2);
  EXPECT_EQ(t.Dim[2], 3);
  EXPECT_EQ(t.Data, (ImageArray{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(t.PixSiz[1].V, 2.0f);
  EXPECT_EQ(t.Orientation.V, 5);
}

TEST(Condition2d, PerPixelLoopsGiveTheSameBytesOnAnyNumberOfThreads) {
  const long d1 = 1024, d2 = 700; // enough pixels to be shared among threads
  std::vector<float> base(static_cast<std::size_t>(d1 * d2)), var(base.size());
  // A fixed linear congruential sequence gives the same input on each run. About one value in
  // seven is set to the dummy -1, and the variances fall in 0..255.
  unsigned state = 7;
  for (std::size_t i = 0; i < base.size(); ++i) {
    state = state * 1103515245u + 12345u;
    base[i] = (state >> 20) % 7 == 0 ? -1.0f : static_cast<float>(state >> 16) * 0.01f - 100.0f;
    var[i] = static_cast<float>(state >> 24);
  }
  std::vector<float> first, first_var;
  // The run with 1 worker is the reference, and each later count must reproduce its bytes exactly.
  // The third clip and the variance transform use dummy 0, the path with no dummy in force.
  for (unsigned threads : {1u, 2u, 3u, 7u}) {
    workers_set_count(threads);
    std::vector<float> data = base, v = var;
    clip_data_2d(data.data(), v.data(), d1, d2, -1.0f, 0.1f, -50.0f, 1, 400.0f, 1);
    clip_data_2d(data.data(), nullptr, d1, d2, -1.0f, 0.1f, -40.0f, 1, 300.0f, 1);
    clip_data_2d(data.data(), nullptr, d1, d2, 0.0f, 0.0f, -30.0f, 1, 200.0f, 1);
    transform_float_2d(data.data(), d1, d2, -1.0f, 0.1f, 1.5f, 2.0f);
    transform_float_2d(v.data(), d1, d2, 0.0f, 0.0f, 0.5f, 1.0f);
    if (first.empty()) {
      first = data, first_var = v;
      continue;
    }
    EXPECT_EQ(std::memcmp(data.data(), first.data(), data.size() * sizeof(float)), 0) << threads;
    EXPECT_EQ(std::memcmp(v.data(), first_var.data(), v.size() * sizeof(float)), 0) << threads;
  }
  // Sets the count back to 0 so the last setting does not carry into later tests.
  workers_set_count(0);
}
