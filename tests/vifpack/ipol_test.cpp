// Tests of the interpolation module: the edge cases of bilinear interpolation
// and area averaging, and a comparison of every sampling routine with a plain
// transcription of its formulas on random images with dummies.
// The transcriptions below must keep separate multiplications and additions.
// (No contraction into fused multiply-adds: -ffp-contract=off is set in CMake for every file.)

#include "ipol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// kDummy marks missing pixels, and kDDummy is passed with it to every routine and to NODUMMY in
// ref_valid. Both stay fixed for the whole file, so the library and the transcriptions judge the
// same pixels.
constexpr float kDummy = -1.0f;
constexpr float kDDummy = 0.1f;

// Restores the process-wide settings after each test.
class Ipol : public ::testing::Test {
protected:
  // The settings are reset to IPOL_NORMAL, IPOL_EQUAL and a minimum of 0.5, which the expected
  // counts below rely on. For example, the 0.25 weight at x = 3.75 is refused only under the 0.5
  // minimum. TearDown still runs after a failed assertion.
  void TearDown() override {
    Ipolmode(IPOL_NORMAL);
    Ipolweight(IPOL_EQUAL);
    Ipolmin(0.5f);
  }
};

// Floats are compared by their bit patterns, so 0.0 and -0.0 count as different and a NaN matches
// only an identical NaN. An EXPECT_EQ on the floats would hide the first case and fail the second.
bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- Plain transcriptions of the formulas, pixel by pixel -----------------

bool ref_valid(float v) {
  return NODUMMY(v, kDummy, kDDummy);
}

// The function returns how many valid neighbours entered the sums. It returns 0 when the position
// lies more than a pixel outside or the weight is below the minimum. Sum and weight are still
// written on those zero returns, and the random test compares them too. Example: f_1 = -0.4 gives
// i_1 = -1 and r_1 = 0.6, so only column 0 exists and it contributes weight 0.6.
int ref_ipol2ldw(const std::vector<float>& d, int D1, int D2, float f_1, float f_2, float* sum,
                 float* weight) {
  *sum = 0;
  *weight = 0;
  int i_1 = (int)floor(f_1), i_2 = (int)floor(f_2);
  float r_1 = f_1 - i_1, r_2 = f_2 - i_2;
  // A position less than one pixel before column 0, or less than one past the last column, is
  // still accepted; only the neighbours that exist are counted.
  if (i_1 < -1 || i_2 < -1 || i_1 >= D1 || i_2 >= D2) return 0;
  // Each flag says whether one of the four corners, (i_1 or i_1+1, i_2 or i_2+1), lies inside the
  // D1 x D2 array.
  bool e00 = i_1 >= 0 && i_2 >= 0, e10 = i_2 >= 0 && i_1 < D1 - 1;
  bool e01 = i_1 >= 0 && i_2 < D2 - 1, e11 = i_1 < D1 - 1 && i_2 < D2 - 1;
  auto at = [&](int a, int b) { return d[a + b * D1]; };
  int cnt = 0;
  auto add = [&](bool e, int a, int b, float w) {
    if (e && ref_valid(at(a, b))) {
      *weight += w;
      *sum += w * at(a, b);
      cnt++;
    }
  };
  // On the grid in both axes, the pixel value is assigned as is rather than multiplied by a weight
  // of 1, and the weight becomes exactly 1.
  if (r_1 < IPOLEPS && r_2 < IPOLEPS) {
    if (e00 && ref_valid(at(i_1, i_2))) {
      *sum = at(i_1, i_2);
      *weight += 1;
      cnt++;
    }
  } else if (r_1 < IPOLEPS) {
    // When only the first axis is on the grid, just the two pixels of column i_1 are mixed, so a
    // dummy in column i_1+1 cannot lower the weight.
    add(e00, i_1, i_2, 1 - r_2);
    add(e01, i_1, i_2 + 1, r_2);
  } else if (r_2 < IPOLEPS) {
    add(e00, i_1, i_2, 1 - r_1);
    add(e10, i_1 + 1, i_2, r_1);
  } else {
    // These corner weights are formed in double and rounded once to float, while r_1 * r_2 below
    // stays a float product. A bitwise match requires the routine to round in the same places.
    add(e00, i_1, i_2, (float)((1.0 - r_1) * (1.0 - r_2)));
    add(e10, i_1 + 1, i_2, (float)(r_1 * (1.0 - r_2)));
    add(e01, i_1, i_2 + 1, (float)((1.0 - r_1) * r_2));
    add(e11, i_1 + 1, i_2 + 1, r_1 * r_2);
  }
  // Only the count is dropped, not the sums. With the minimum at 0.5, the single corner of weight
  // 0.49 at (6.3, 4.3) returns 0 but still reports weight 0.49.
  if (fabsf(*weight) < Ipolmin(-1)) return 0;
  return cnt;
}

// One variant of the area sums: 0 none, 1 equal weighting, 2 inverse-variance.
int ref_isum(int variant, const std::vector<float>& d, const float* var, int D1, int D2, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight, float* varsum,
             float* varweight) {
  // The unit-square shortcut applies only to the variant without variances, and only when both
  // sides are exactly 1.0f. The rectangle then becomes its centre, f1 + 0.5, in the bilinear
  // transcription.
  if (variant == 0 && f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f)
    return ref_ipol2ldw(d, D1, D2, f1_1 + 0.5, f1_2 + 0.5, sum, weight);
  *sum = *weight = 0;
  // If the rectangle misses the array, vs stays -1 and vw stays 0; report writes these out only
  // when a varsum pointer is given.
  float vs = -1, vw = 0;
  float Df_1 = f3_1 - f1_1, Df_2 = f3_2 - f1_2, s = 1;
  float lo[2] = {f1_1, f1_2}, hi[2] = {f3_1, f3_2};
  // Each reversed axis gets its bounds swapped so that lo <= hi, and s flips once per reversal. k
  // = s later negates sum and weight together, so their ratio, the mean, is unchanged.
  if (Df_1 < 0) {
    s = -s;
    std::swap(lo[0], hi[0]);
  }
  if (Df_2 < 0) {
    s = -s;
    std::swap(lo[1], hi[1]);
  }
  float Df_12 = Df_1 * Df_2, k = s, kv = 1;
  // In antialiased mode, a side of length 1 or less is widened to a unit interval around its
  // centre. k scales the sums by the signed original area over the widened area A, and kv does the
  // same without the sign. Example: a 0.5 x 0.5 square gives A = 1 and Df_12 = 0.25, so k = kv =
  // 0.25.
  if (Ipolmode(0) == IPOL_ANTIALIASED) {
    float len[2];
    for (int a = 0; a < 2; a++) {
      len[a] = hi[a] - lo[a];
      if (len[a] <= 1) {
        float c = (lo[a] + hi[a]) / 2;
        lo[a] = c - 0.5f;
        hi[a] = c + 0.5f;
        len[a] = 1;
      }
    }
    float A = len[0] * len[1];
    k = s * Df_12 / A;
    kv = fabsf(Df_12) / A;
  }
  int dim[2] = {D1, D2}, i1[2], i3[2];
  float w1[2], w3[2];
  for (int a = 0; a < 2; a++) {
    // The +0.5 shift makes pixel i span [i, i+1), which puts pixel centres at integer input
    // positions. Example: lo = 1.0 becomes 1.5, so i1 = 1 and w1 = 0.5. A bound clamped at the
    // array edge gets w1 = 1.
    lo[a] += 0.5f;
    hi[a] += 0.5f;
    i1[a] = (int)floor(lo[a]);
    if (i1[a] < 0) {
      i1[a] = 0;
      w1[a] = 1;
    } else
      w1[a] = 1 - (lo[a] - i1[a]);
    // w3 = hi - ceil(hi) lies in (-1, 0] and is added to the full factor of the last pixel,
    // leaving the fraction that is covered. Example: hi = 3.7 gives i3 = 4 and w3 = -0.3, so pixel
    // 3 ends up with 1 - 0.3 = 0.7. A bound clamped at the far edge gets w3 = 0.
    i3[a] = (int)ceil(hi[a]);
    if (i3[a] > dim[a]) {
      i3[a] = dim[a];
      w3[a] = 0;
    } else
      w3[a] = hi[a] - i3[a];
  }
  auto report = [&](int r) {
    if (varsum) {
      *varsum = vs;
      *varweight = vw;
    }
    return r;
  };
  // Because of ceil, a rectangle that ends exactly on the left edge of pixel 0 gets i3 = 0 and
  // counts as outside. It returns 0 with vs still -1.
  if (i1[0] >= D1 || i1[1] >= D2 || i3[0] <= 0 || i3[1] <= 0) return report(0);
  vs = 0;
  // Visit list of one axis: (index, factor).
  auto visits = [](int a1, float f1, int a3, float f3) {
    std::vector<std::pair<int, float>> v{{a1, f1}};
    for (int i = a1 + 1; i <= a3 - 1; i++)
      v.push_back({i, 1.0f});
    v.push_back({std::max(a1, a3 - 1), f3});
    return v;
  };
  // cnt counts valid visits rather than pixels, including visits of weight 0. vcnt counts the
  // visits with a usable variance, and cntv counts the inverse-variance ones.
  int cnt = 0, vcnt = 0, cntv = 0;
  float weightv = 0, sumv = 0, varsumv = 0, suminvvar = 0;
  bool varflag = true;
  for (auto [r, rf] : visits(i1[1], w1[1], i3[1], w3[1]))
    for (auto [c, cf] : visits(i1[0], w1[0], i3[0], w3[0])) {
      float w = cf * rf, v = d[c + r * D1];
      if (!ref_valid(v)) continue;
      float vv = var ? var[c + r * D1] : 0;
      // Variants 0 and 1 add every valid visit with equal weighting. A variance enters vs only if
      // it is not negative; a negative one makes vcnt fall behind cnt, which turns vs into -1
      // below.
      if (variant < 2) {
        *weight += w;
        *sum += w * v;
        cnt++;
        if (vv >= 0) {
          vs += w * vv;
          vcnt++;
        }
      } else if (vv == 0) {
        *weight += w;
        *sum += w * v;
        cnt++;
        vcnt++;
        // The first zero variance clears varflag. From then on, only zero-variance visits are
        // added, and the inverse sums gathered before are never used, because the branch at the
        // end is skipped.
        varflag = false;
      } else if (vv > 0 && varflag) {
        // Every visit adds inv to suminvvar even at weight 0, so m is the mean inverse variance
        // over the visits. Dividing sum and weight both by m leaves sum/weight unchanged.
        float inv = 1 / vv;
        weightv += w * inv;
        sumv += w * inv * v;
        suminvvar += inv;
        varsumv += w;
        cntv++;
      }
    }
  if (variant == 2 && varflag) {
    if (cntv == 0) return report(0);
    // Example: equal variances of 2 over two whole pixels give weightv = 1 and m = 0.5. That makes
    // the weight 2 and vs = 2 / 0.5 = 4, so vs divided by the squared weight is 1, the variance of
    // the mean of two.
    float m = suminvvar / cntv;
    *sum = sumv / m;
    *weight = weightv / m;
    vs = varsumv / m;
    cnt = vcnt = cntv;
  }
  *sum *= k;
  *weight *= k;
  // vs survives only if every valid visit had a usable variance, and it is scaled by the unsigned
  // kv. vw is the absolute weight, so a reversed rectangle still reports a positive varweight.
  vs = (vcnt == cnt) ? vs * kv : -1;
  vw = fabsf(*weight);
  // The result is refused when the weight is tiny in absolute terms, or below the minimum times
  // the unsigned nominal area. Example: an area of 1.5 with a minimum of 0.4 needs a weight of at
  // least 0.6.
  if (fabs((double)*weight) < 1e-32 || fabs((double)*weight) < fabs((double)Df_12) * Ipolmin(-1))
    return report(0);
  return report(cnt);
}

// A 7 x 5 image of distinct values with a few dummies and variances.
struct Image {
  // The values 1 + 0.37 i are all distinct, so a wrong pixel shows up as a wrong sum. The
  // variances cycle through five positive values.
  int D1 = 7, D2 = 5;
  std::vector<float> data, var;
  Image() : data(D1 * D2), var(D1 * D2) {
    for (int i = 0; i < D1 * D2; i++) {
      data[i] = 1.0f + 0.37f * i;
      var[i] = 0.5f + 0.25f * (i % 5);
    }
  }
  // Pixel (i_1, i_2) lies at i_1 + i_2 * D1, with columns varying fastest; the routines and the
  // transcriptions share this layout.
  float& at(int i_1, int i_2) { return data[i_1 + i_2 * D1]; }
};

// ---- Bilinear interpolation ------------------------------------------------

TEST_F(Ipol, Ipol2ldwOnGridTakesThePixel) {
  Image im;
  // The test expects an offset of 0.00005 to count as on the grid, giving weight exactly 1 and the
  // pixel itself as the sum.
  for (float f : {3.0f, 3.00005f}) {
    float sum = -5, weight = -5;
    EXPECT_EQ(Ipol2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, f, 2.0f, &sum, &weight), 1);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_EQ(sum, im.at(3, 2));
  }
}

TEST_F(Ipol, Ipol2ldHalfWayToADummy) {
  Image im;
  // At x = 3.5 the two neighbours weigh 0.5 each. With pixel 4 a dummy, the remaining weight of
  // 0.5 is not below the minimum of 0.5, so the value of pixel 3 comes back alone.
  im.at(4, 2) = kDummy;
  float value = 0;
  EXPECT_EQ(Ipol2ld(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 3.5f, 2.0f, &value), 1);
  EXPECT_EQ(value, im.at(3, 2));
  // A quarter of the way from the dummy: the valid pixel carries only 0.25.
  float sum, weight;
  EXPECT_EQ(Ipol2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 3.75f, 2.0f, &sum, &weight), 0);
  EXPECT_FLOAT_EQ(weight, 0.25f);
  // A lower minimum accepts it.
  Ipolmin(0.2f);
  EXPECT_EQ(Ipol2ld(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 3.75f, 2.0f, &value), 1);
  EXPECT_EQ(value, im.at(3, 2));
}

TEST_F(Ipol, Ipol2ldwBorders) {
  Image im;
  struct Case {
    float f_1, f_2;
    int count;
    float weight;
  };
  // Last case traced: (2.5, -0.5) has i_2 = -1, so only row 0 exists, and pixels (2,0) and (3,0)
  // enter with 0.25 each.
  const Case cases[] = {
      {-0.4f, 2.0f, 1, 0.6f}, // left of column 0: column 0 alone
      {-0.4f, 2.5f, 2, 0.6f}, // ... on two rows
      {-1.2f, 2.0f, 0, 0.0f}, // more than one pixel outside
      {6.3f, 2.0f, 1, 0.7f},  // right of the last column
      {6.3f, 4.3f, 0, 0.49f}, // beyond the last corner: too little weight
      {2.0f, 5.0f, 0, 0.0f},  // row Dim_2
      {-1.0f, 2.0f, 0, 0.0f}, // on the grid at column -1
      {2.5f, -0.5f, 2, 0.5f},
  };
  for (const Case& c : cases) {
    float sum, weight;
    EXPECT_EQ(Ipol2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, c.f_1, c.f_2, &sum, &weight),
              c.count)
        << c.f_1 << "," << c.f_2;
    EXPECT_NEAR(weight, c.weight, 1e-6) << c.f_1 << "," << c.f_2;
  }
  float value;
  EXPECT_EQ(Ipol2ld(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 6.3f, 2.0f, &value), 1);
  EXPECT_FLOAT_EQ(value, im.at(6, 2));
}

// Ipol2ldw clears sum and weight even for null data. Positions that are non-finite or far outside
// the int range are refused rather than converted.
TEST_F(Ipol, InterpolationRefusesNullDataAndNonFinitePositions) {
  Image im;
  float sum = 9, weight = 9, value = 9;
  EXPECT_EQ(Ipol2ldw(nullptr, 7, 5, kDummy, kDDummy, 1.5f, 1.5f, &sum, &weight), 0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
  for (float f : {NAN, INFINITY, -INFINITY, 3e9f, -3e9f}) {
    EXPECT_EQ(Ipol2ld(im.data.data(), im.D1, im.D2, kDummy, kDDummy, f, 1.5f, &value), 0);
    EXPECT_EQ(Ipol2ld(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 1.5f, f, &value), 0);
    Ipol2(im.data.data(), im.D1, im.D2, f, 1.5f, &value);
    EXPECT_EQ(value, 0.0f);
  }
}

TEST_F(Ipol, Ipol2PlainBilinear) {
  Image im;
  float value;
  Ipol2(im.data.data(), im.D1, im.D2, 2.0f, 3.0f, &value);
  EXPECT_EQ(value, im.at(2, 3));
  Ipol2(im.data.data(), im.D1, im.D2, 2.25f, 3.0f, &value);
  EXPECT_FLOAT_EQ(value, 0.75f * im.at(2, 3) + 0.25f * im.at(3, 3));
  Ipol2(im.data.data(), im.D1, im.D2, 2.5f, 3.5f, &value);
  EXPECT_FLOAT_EQ(value, (im.at(2, 3) + im.at(3, 3) + im.at(2, 4) + im.at(3, 4)) / 4);
  // The last column and row are reachable on the grid, not beyond.
  Ipol2(im.data.data(), im.D1, im.D2, 6.0f, 4.0f, &value);
  EXPECT_EQ(value, im.at(6, 4));
  // Unlike Ipol2ldw, which returns a partial weight there, Ipol2 gives 0 half a pixel past the
  // last column.
  Ipol2(im.data.data(), im.D1, im.D2, 6.5f, 1.0f, &value);
  EXPECT_EQ(value, 0.0f);
  Ipol2(im.data.data(), im.D1, im.D2, 1.0f, 4.5f, &value);
  EXPECT_EQ(value, 0.0f);
}

// ---- Area averaging ---------------------------------------------------------

TEST_F(Ipol, AreaOverOnePixelCountsFourVisits) {
  Image im;
  float sum, weight, varsum, varweight;
  EXPECT_EQ(Isum2ldwEe(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 2.5f, 1.5f,
                       3.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            4);
  // The four visits are counted, but only the first has a nonzero factor (1 x 1), so the weight is
  // exactly 1 and varweight is its absolute value.
  EXPECT_EQ(weight, 1.0f);
  EXPECT_EQ(sum, im.at(3, 2));
  EXPECT_EQ(varsum, im.var[3 + 2 * im.D1]);
  EXPECT_EQ(varweight, 1.0f);
  // Isum2ldw takes the unit-square shortcut through the interpolation.
  EXPECT_EQ(Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 2.5f, 1.5f, 3.5f, 2.5f, &sum,
                     &weight),
            1);
  EXPECT_EQ(sum, im.at(3, 2));
}

TEST_F(Ipol, AreaCoversFractionsOfPixels) {
  Image im;
  // From (1, 1) to (2.5, 2): half of column 1, all of column 2 (in x), rows 1 and 2 half each.
  float sum, weight;
  ASSERT_GT(Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 1.0f, 1.0f, 2.5f, 2.0f, &sum,
                     &weight),
            0);
  EXPECT_FLOAT_EQ(weight, 1.5f);
  const float expected = 0.25f * (im.at(1, 1) + im.at(1, 2)) + 0.5f * (im.at(2, 1) + im.at(2, 2));
  EXPECT_FLOAT_EQ(sum, expected);
}

TEST_F(Ipol, ReversedRectangleKeepsTheMean) {
  Image im;
  float s1, w1, s2, w2;
  ASSERT_GT(
      Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 1.2f, 1.1f, 3.7f, 2.9f, &s1, &w1), 0);
  ASSERT_GT(
      Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 3.7f, 1.1f, 1.2f, 2.9f, &s2, &w2), 0);
  // Reversing x alone negates both weight and sum.
  EXPECT_LT(w2, 0.0f);
  EXPECT_LT(s2, 0.0f);
  EXPECT_FLOAT_EQ(s1 / w1, s2 / w2);
  // Both lengths, 2.5 and 1.8, exceed 1, so A = 4.5 and k = (-1) * (-4.5) / 4.5 = 1: the reversed
  // rectangle becomes positive.
  Ipolmode(IPOL_ANTIALIASED);
  ASSERT_GT(
      Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 3.7f, 1.1f, 1.2f, 2.9f, &s2, &w2), 0);
  EXPECT_GT(w2, 0.0f);
  EXPECT_GT(s2, 0.0f);
  EXPECT_FLOAT_EQ(s1 / w1, s2 / w2);
}

TEST_F(Ipol, AntialiasedSmallRectangleAveragesTheUnitSquare) {
  Image im;
  Ipolmode(IPOL_ANTIALIASED);
  float sum, weight;
  // A 0.5 x 0.5 rectangle centred on (2.5, 1.5): the unit square around it,
  // i.e. a quarter of each of four pixels, scaled by 0.25.
  ASSERT_GT(Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, 2.25f, 1.25f, 2.75f, 1.75f,
                     &sum, &weight),
            0);
  EXPECT_FLOAT_EQ(weight, 0.25f);
  const float mean = (im.at(2, 1) + im.at(3, 1) + im.at(2, 2) + im.at(3, 2)) / 4;
  EXPECT_FLOAT_EQ(sum / weight, mean);
  // Reversed on one axis, the variance sum stays a variance (not negative).
  float varsum, varweight;
  // Here k is negative, but kv = |Df_12| / A = 0.25, which keeps the variance sum positive. Each
  // of the four pixels contributes weight 0.25.
  ASSERT_GT(Isum2ldwEe(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 2.75f, 1.25f,
                       2.25f, 1.75f, &sum, &weight, &varsum, &varweight),
            0);
  EXPECT_GT(varsum, 0.0f);
  EXPECT_FLOAT_EQ(varsum,
                  0.25f * (im.var[2 + 7] + im.var[3 + 7] + im.var[2 + 14] + im.var[3 + 14]) / 4);
}

TEST_F(Ipol, AreaOutsideTheArrayGivesNothing) {
  Image im;
  struct Case {
    float a1, a2, b1, b2;
  };
  // First case traced: after the shift, the x bounds are -1.1..-0.1, and i3 = ceil(-0.1) = 0 puts
  // the rectangle outside.
  const Case cases[] = {
      {-1.6f, 1.0f, -0.6f, 2.0f}, // entirely left of column 0, within one pixel
      {1.0f, -1.9f, 2.0f, -0.5f}, // entirely below row 0, ending on its edge
      {7.5f, 1.0f, 8.5f, 2.0f},   // beyond the last column
      {1.0f, 4.5f, 2.0f, 5.5f},   // beyond the last row
      {-9.0f, 1.0f, -5.0f, 2.0f},
  };
  for (const Case& c : cases) {
    float sum, weight, varsum, varweight;
    EXPECT_EQ(Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, c.a1, c.a2, c.b1, c.b2, &sum,
                       &weight),
              0)
        << c.a1 << "," << c.a2;
    EXPECT_EQ(Isum2ldwEe(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, c.a1, c.a2,
                         c.b1, c.b2, &sum, &weight, &varsum, &varweight),
              0);
    EXPECT_EQ(varsum, VarDummy);
  }
  // Half over the edge: the inside half counts.
  float sum, weight;
  // The area is 1 x 1.5 = 1.5, so a minimum of 0.4 needs a weight of 0.6. The inside weight is 0.5
  // in x times 1.5 in y, which gives 0.75.
  Ipolmin(0.4f);
  EXPECT_GT(Isum2ldw(im.data.data(), im.D1, im.D2, kDummy, kDDummy, -1.0f, 1.0f, 0.0f, 2.5f, &sum,
                     &weight),
            0);
  EXPECT_FLOAT_EQ(weight, 0.75f);
}

TEST_F(Ipol, EqualWeightingMarksUnknownVariance) {
  Image im;
  // One of the four pixels now has VarDummy as its variance. The mean still uses all four pixels,
  // and the test expects a varsum of -1.
  im.var[2 + 1 * im.D1] = VarDummy;
  float sum, weight, varsum, varweight;
  EXPECT_GT(Isum2ldwEe(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 1.5f, 0.5f,
                       3.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            0);
  EXPECT_FLOAT_EQ(sum / weight, (im.at(2, 1) + im.at(3, 1) + im.at(2, 2) + im.at(3, 2)) / 4);
  EXPECT_EQ(varsum, -1.0f);
  // Without a variance array every variance reads 0.
  EXPECT_GT(Isum2ldwEe(im.data.data(), nullptr, im.D1, im.D2, kDummy, kDDummy, 1.5f, 0.5f, 3.5f,
                       2.5f, &sum, &weight, &varsum, &varweight),
            0);
  // With no variance array, every visit reads a variance of 0, so vs = 0 and varweight = |weight|
  // = 4.
  EXPECT_EQ(varsum, 0.0f);
  EXPECT_EQ(varweight, 4.0f);
}

TEST_F(Ipol, InverseVarianceWeighting) {
  Image im;
  im.var[1 + 2 * im.D1] = 1.0f;
  im.var[2 + 2 * im.D1] = 4.0f;
  // The inverse variances 1 and 1/4 weight the two pixels, giving (v1 + v2 / 4) / 1.25.
  const float mean = (im.at(1, 2) + im.at(2, 2) / 4) / 1.25f;
  float sum, weight, varsum, varweight;
  // Two whole pixels (the visits of the pixel edges have weight 0).
  ASSERT_GT(Isum2ldwEw(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 0.5f, 1.5f,
                       2.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            0);
  EXPECT_FLOAT_EQ(sum / weight, mean);
  // Equal variances give the variance of the equal-weight mean.
  {
    Image same;
    for (float& v : same.var)
      v = 2.0f;
    ASSERT_GT(Isum2ldwEw(same.data.data(), same.var.data(), im.D1, im.D2, kDummy, kDDummy, 0.5f,
                         1.5f, 2.5f, 2.5f, &sum, &weight, &varsum, &varweight),
              0);
    EXPECT_FLOAT_EQ(varsum / (varweight * varweight), 1.0f);
  }
  // Through the dispatcher.
  Ipolweight(IPOL_WEIGHTED);
  ASSERT_GT(Isum2ldwE(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 0.5f, 1.5f,
                      2.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            0);
  EXPECT_FLOAT_EQ(sum / weight, mean);
  // A zero variance switches to equal weighting of the zero-variance pixels alone.
  im.var[3 + 2 * im.D1] = 0.0f;
  im.var[4 + 2 * im.D1] = 0.0f;
  ASSERT_GT(Isum2ldwEw(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 0.5f, 1.5f,
                       4.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            0);
  EXPECT_FLOAT_EQ(sum / weight, (im.at(3, 2) + im.at(4, 2)) / 2);
  EXPECT_EQ(varsum, 0.0f);
  // Only unknown variances: no value.
  for (float& v : im.var)
    v = -1.0f;
  // No variance is usable, so cntv stays 0 and the count is 0.
  EXPECT_EQ(Isum2ldwEw(im.data.data(), im.var.data(), im.D1, im.D2, kDummy, kDDummy, 0.5f, 1.5f,
                       2.5f, 2.5f, &sum, &weight, &varsum, &varweight),
            0);
}

// ---- Rebinning --------------------------------------------------------------

TEST_F(Ipol, Rebin) {
  // 5 x 3 by 2 x 2: a 2 x 1 image; the last column and row are dropped.
  std::vector<float> d = {1,  2,  3,  4,  5,  //
                          6,  7,  8,  9,  10, //
                          11, 12, 13, 14, 15};
  // These dummies fill the second 2 x 2 block completely, so that block gives kDummy; with the
  // last argument 0, the first block is summed.
  d[2] = d[3] = d[7] = d[8] = kDummy;
  std::vector<float> out(2, 0);
  int o1 = 0, o2 = 0;
  IpolRebin2(d.data(), 5, 3, out.data(), &o1, &o2, kDummy, kDDummy, 2, 2, 0);
  EXPECT_EQ(o1, 2);
  EXPECT_EQ(o2, 1);
  EXPECT_EQ(out[0], 1 + 2 + 6 + 7);
  EXPECT_EQ(out[1], kDummy);
  // In place, averaging, with a bin factor below 1 counting as 1.
  std::vector<float> e = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last argument 1 averages each pair. A bin factor of 0 in the second axis keeps both rows.
  IpolRebin2(e.data(), 4, 2, e.data(), &o1, &o2, kDummy, kDDummy, 2, 0, 1);
  EXPECT_EQ(o1, 2);
  EXPECT_EQ(o2, 2);
  EXPECT_EQ((std::vector<float>(e.begin(), e.begin() + 4)),
            (std::vector<float>{1.5f, 3.5f, 5.5f, 7.5f}));
  // Factors 1 onto the same array: nothing to do.
  IpolRebin2(e.data(), 4, 2, e.data(), &o1, &o2, kDummy, kDDummy, 1, 1, 1);
  EXPECT_EQ(o1, 4);
  EXPECT_EQ(o2, 2);
}

// ---- The routines against the plain transcription ---------------------------

TEST_F(Ipol, RandomImagesMatchThePlainFormulasBitForBit) {
  // The fixed seed draws the same images and positions on every run, so any mismatch is
  // reproducible.
  std::mt19937 rng(4711);
  std::uniform_real_distribution<float> value(-50.0f, 50.0f), pos(-2.5f, 9.5f), len(-3.0f, 3.0f);
  const int D1 = 8, D2 = 6;
  std::vector<float> d(D1 * D2), var(D1 * D2);
  for (int mode : {IPOL_NORMAL, IPOL_ANTIALIASED})
    for (float minimum : {0.5f, 0.0f, 0.9f})
      for (int image = 0; image < 20; image++) {
        Ipolmode(mode);
        Ipolmin(minimum);
        for (int i = 0; i < D1 * D2; i++) {
          // About one pixel in six is a dummy, perturbed by at most 0.05, less than kDDummy.
          // Roughly one variance in seven is -1, and some of the others are 0.
          d[i] = (rng() % 6 == 0) ? kDummy + 0.05f * (value(rng) / 50) : value(rng);
          var[i] = (rng() % 7 == 0) ? -1.0f : (rng() % 9 == 0 ? 0.0f : std::fabs(value(rng)));
        }
        for (int n = 0; n < 300; n++) {
          // Positions reach 2.5 pixels beyond each edge, which covers the outside and border
          // branches.
          float f_1 = pos(rng), f_2 = pos(rng);
          // Every fifth x is put on the grid, a third of those are shifted 0.00005 off it, and
          // every seventh y is put on the grid, to reach the IPOLEPS branches.
          if (n % 5 == 0) f_1 = std::round(f_1) + (n % 3 == 0 ? 0.00005f : 0.0f);
          if (n % 7 == 0) f_2 = std::round(f_2);
          float s, w, rs, rw;
          const int c = Ipol2ldw(d.data(), D1, D2, kDummy, kDDummy, f_1, f_2, &s, &w);
          ASSERT_EQ(c, ref_ipol2ldw(d, D1, D2, f_1, f_2, &rs, &rw)) << f_1 << "," << f_2;
          ASSERT_TRUE(same_bits(s, rs) && same_bits(w, rw)) << f_1 << "," << f_2;

          float f3_1 = f_1 + len(rng), f3_2 = f_2 + len(rng);
          // When n % 4 == 0, the x side is 1, and unless n % 8 == 0 the y side is 1 too. Half of
          // these cases reach the unit-square shortcut and half just miss it.
          if (n % 4 == 0) f3_1 = f_1 + 1.0f;
          if (n % 4 == 0 && n % 8 != 0) f3_2 = f_2 + 1.0f;
          float vs, vw, rvs, rvw;
          ASSERT_EQ(
              Isum2ldw(d.data(), D1, D2, kDummy, kDDummy, f_1, f_2, f3_1, f3_2, &s, &w),
              ref_isum(0, d, nullptr, D1, D2, f_1, f_2, f3_1, f3_2, &rs, &rw, nullptr, nullptr));
          ASSERT_TRUE(same_bits(s, rs) && same_bits(w, rw));
          for (int variant : {1, 2}) {
            const int got = variant == 1 ? Isum2ldwEe(d.data(), var.data(), D1, D2, kDummy, kDDummy,
                                                      f_1, f_2, f3_1, f3_2, &s, &w, &vs, &vw)
                                         : Isum2ldwEw(d.data(), var.data(), D1, D2, kDummy, kDDummy,
                                                      f_1, f_2, f3_1, f3_2, &s, &w, &vs, &vw);
            const int want = ref_isum(variant, d, var.data(), D1, D2, f_1, f_2, f3_1, f3_2, &rs,
                                      &rw, &rvs, &rvw);
            ASSERT_EQ(got, want) << variant << ": " << f_1 << "," << f_2 << " " << f3_1 << ","
                                 << f3_2;
            // Outputs of the variance variants are compared only when a count is returned.
            if (got) {
              ASSERT_TRUE(same_bits(s, rs) && same_bits(w, rw) && same_bits(vs, rvs) &&
                          same_bits(vw, rvw))
                  << variant << ": " << f_1 << "," << f_2 << " " << f3_1 << "," << f3_2;
            }
          }
        }
      }
}

} // namespace
