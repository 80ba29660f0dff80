// Tests of the affine transformation of float arrays: matrices, status codes,
// the placement of the image with and without variances, and the fast
// per-row loop held to a per-pixel transcription on random images.
// The transcriptions below must keep separate multiplications and additions.
// (No contraction into fused multiply-adds: -ffp-contract=off is set in CMake for every file.)

#include "ipol.hpp"
#include "keloaffine.hpp"
#include "keloerror.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kDummy = -1.0f;
constexpr float kDDummy = 0.1f;

class Affine : public ::testing::Test {
protected:
  void TearDown() override {
    Ipolmode(IPOL_NORMAL);
    Ipolweight(IPOL_EQUAL);
    Ipolmin(0.5f);
    AffineVectorLevel(2);
  }
};

struct Matrix {
  double t[3][2];
};

Matrix identity() {
  return {{{1, 0}, {0, 1}, {0, 0}}};
}

// Counter-clockwise rotation by a (radians) about (c1, c2), as a map of indices.
Matrix rotation(double a, double c1, double c2) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, s}, {-s, c}, {c1 - c * c1 + s * c2, c2 - s * c1 - c * c2}}};
}

std::vector<float> ramp(int d1, int d2) {
  std::vector<float> v(d1 * d2);
  for (int j = 0; j < d2; j++)
    for (int i = 0; i < d1; i++)
      v[i + j * d1] = 2.0f * i + 0.5f * j + 3.0f;
  return v;
}

// ---- Matrices --------------------------------------------------------------

TEST_F(Affine, InvertAndCopyMatrices) {
  Matrix m{{{2, 1}, {-1, 3}, {5, -4}}};
  Matrix p{};
  ASSERT_EQ(invert_amat(m.t, p.t), 0);
  // p after m is the identity.
  for (double x1 : {0.0, 1.5, -3.0})
    for (double x2 : {0.0, 2.0}) {
      const double y1 = m.t[0][0] * x1 + m.t[1][0] * x2 + m.t[2][0];
      const double y2 = m.t[0][1] * x1 + m.t[1][1] * x2 + m.t[2][1];
      EXPECT_NEAR(p.t[0][0] * y1 + p.t[1][0] * y2 + p.t[2][0], x1, 1e-12);
      EXPECT_NEAR(p.t[0][1] * y1 + p.t[1][1] * y2 + p.t[2][1], x2, 1e-12);
    }
  // In place gives the same.
  Matrix q = m;
  ASSERT_EQ(invert_amat(q.t, q.t), 0);
  EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
  Matrix c{};
  EXPECT_EQ(copy_amat(m.t, c.t), 0);
  EXPECT_EQ(std::memcmp(&m, &c, sizeof m), 0);
}

TEST_F(Affine, SingularMatricesAreRefused) {
  const Matrix singular[] = {
      {{{0, 0}, {0, 0}, {0, 0}}},       {{{1, 2}, {2, 4}, {1, 1}}},
      {{{1e-4, 0}, {0, 1e-3}, {0, 0}}}, // |det| 1e-7
      {{{NAN, 0}, {0, 1}, {0, 0}}},     {{{INFINITY, 0}, {0, 1}, {0, 0}}},
  };
  for (const Matrix& m : singular) {
    Matrix p{{{7, 7}, {7, 7}, {7, 7}}};
    const Matrix before = p;
    EXPECT_EQ(invert_amat(m.t, p.t), -1);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    // The transformation fails before writing any pixel.
    Matrix t = m;
    std::vector<float> in(16, 1.0f), out(16, 5.0f);
    int status = 0;
    AffineFloat2d(in.data(), nullptr, 4, 4, kDummy, kDDummy, out.data(), nullptr, 4, 4, kDummy,
                  kDDummy, t.t, -1, 1, &status);
    EXPECT_EQ(status, FloatingPointError);
    EXPECT_EQ(out, std::vector<float>(16, 5.0f));
  }
}

// The form with a request leaves t as it is and hands out the map it
// applied; the older form replaces t by that map. The request's settings
// decide, not the defaults.
TEST_F(Affine, RequestKeepsTheMatrixAndHandsOutTheMapApplied) {
  std::vector<float> in = ramp(12, 10), var(in.size(), 2.0f);
  const Matrix t = rotation(0.3, 5.2, 4.1);
  Matrix inverse{};
  ASSERT_EQ(invert_amat(t.t, inverse.t), 0);

  // The defaults, set the other way round, play no part.
  Ipolmode(IPOL_NORMAL);
  Ipolweight(IPOL_EQUAL);
  AffineRequest request = AffineDefaults();
  request.interpolation = {IPOL_ANTIALIASED, IPOL_WEIGHTED, 0.25f};
  std::vector<float> out(in.size()), varout(in.size());
  Matrix kept = t, map{};
  int status = -5;
  AffineFloat2d(in.data(), var.data(), 12, 10, kDummy, kDDummy, out.data(), varout.data(), 12, 10,
                kDummy, kDDummy, kept.t, -1, 1, request, map.t, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(std::memcmp(&kept, &t, sizeof t), 0);
  EXPECT_EQ(std::memcmp(&map, &inverse, sizeof map), 0);

  Ipolmode(IPOL_ANTIALIASED);
  Ipolweight(IPOL_WEIGHTED);
  Ipolmin(0.25f);
  std::vector<float> old_out(in.size()), old_varout(in.size());
  Matrix replaced = t;
  AffineFloat2d(in.data(), var.data(), 12, 10, kDummy, kDDummy, old_out.data(), old_varout.data(),
                12, 10, kDummy, kDDummy, replaced.t, -1, 1, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(std::memcmp(&replaced, &inverse, sizeof replaced), 0);
  EXPECT_EQ(out, old_out);
  EXPECT_EQ(varout, old_varout);

  // With isw > 0 the map is t itself.
  AffineFloat2d(in.data(), nullptr, 12, 10, kDummy, kDDummy, out.data(), nullptr, 12, 10, kDummy,
                kDDummy, t.t, 1, 1, request, map.t, &status);
  EXPECT_EQ(std::memcmp(&map, &t, sizeof map), 0);
}

// ---- Whole arrays -----------------------------------------------------------

TEST_F(Affine, IdentityCopiesTheImage) {
  std::vector<float> in = ramp(9, 7);
  in[10] = kDummy;
  for (int isw : {-1, 1}) {
    Matrix t = identity();
    std::vector<float> out(in.size(), 0.0f);
    int status = -5;
    AffineFloat2d(in.data(), nullptr, 9, 7, kDummy, kDDummy, out.data(), nullptr, 9, 7, kDummy,
                  kDDummy, t.t, isw, 1, &status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(out, in);
  }
}

TEST_F(Affine, RotationAboutTheOriginLeavesTheOutputDummy) {
  // 90 degrees about index (0, 0): every pixel maps to negative first index.
  std::vector<float> in = ramp(8, 8), out(64);
  Matrix t = rotation(M_PI / 2, 0, 0);
  int status;
  AffineFloat2d(in.data(), nullptr, 8, 8, kDummy, kDDummy, out.data(), nullptr, 8, 8, kDummy,
                kDDummy, t.t, -1, 1, &status);
  EXPECT_EQ(status, Success);
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++) {
      if (i == 0) continue; // the first column maps onto column 0 of the input
      EXPECT_EQ(out[i + 8 * j], kDummy) << i << "," << j;
    }
  // About the centre of the image the rotation keeps every pixel inside.
  t = rotation(M_PI / 2, 3.5, 3.5);
  AffineFloat2d(in.data(), nullptr, 8, 8, kDummy, kDDummy, out.data(), nullptr, 8, 8, kDummy,
                kDDummy, t.t, -1, 1, &status);
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++)
      EXPECT_FLOAT_EQ(out[i + 8 * j], in[j + 8 * (7 - i)]) << i << "," << j;
}

TEST_F(Affine, OutputWithoutDummyAccumulates) {
  std::vector<float> in = ramp(6, 5), out(30, 0.0f);
  for (int pass = 1; pass <= 2; pass++) {
    Matrix t = identity();
    int status;
    AffineFloat2d(in.data(), nullptr, 6, 5, kDummy, kDDummy, out.data(), nullptr, 6, 5, 0.0f, 0.0f,
                  t.t, 1, 0, &status);
    ASSERT_EQ(status, Success);
    for (int k = 0; k < 30; k++)
      EXPECT_EQ(out[k], pass * in[k]);
  }
}

TEST_F(Affine, VariancesAndPlacement) {
  // A shift by a fraction of a pixel: on a linear ramp both the bilinear and
  // the area path give the ramp at the mapped position, so both place the
  // image alike (the area over the unit square centred on the position).
  const int d1 = 10, d2 = 8;
  std::vector<float> in = ramp(d1, d2), var(in.size(), 0.25f);
  var[4 + 3 * d1] = -1.0f; // unknown variance
  Matrix t = {{{1, 0}, {0, 1}, {0.3, 0.6}}};
  std::vector<float> plain(in.size()), mean(in.size()), vout(in.size());
  int status;
  AffineFloat2d(in.data(), nullptr, d1, d2, kDummy, kDDummy, plain.data(), nullptr, d1, d2, kDummy,
                kDDummy, t.t, 1, 1, &status);
  ASSERT_EQ(status, Success);
  AffineFloat2d(in.data(), var.data(), d1, d2, kDummy, kDDummy, mean.data(), vout.data(), d1, d2,
                kDummy, kDDummy, t.t, 1, 1, &status);
  ASSERT_EQ(status, Success);
  for (int j = 0; j < d2 - 1; j++)
    for (int i = 0; i < d1 - 1; i++) {
      const int k = i + j * d1;
      const float expected = 2.0f * (i + 0.3f) + 0.5f * (j + 0.6f) + 3.0f;
      EXPECT_NEAR(plain[k], expected, 1e-4) << i << "," << j;
      EXPECT_NEAR(mean[k], expected, 1e-4) << i << "," << j;
      // The square around (i + 0.3, j + 0.6) touches pixels i, i + 1 and j, j + 1.
      const bool unknown = (i == 4 || i == 3) && (j == 3 || j == 2);
      if (unknown)
        EXPECT_EQ(vout[k], -1.0f) << i << "," << j;
      else
        EXPECT_GT(vout[k], 0.0f) << i << "," << j;
    }
  // Fully outside: value and variance stay dummy.
  t = {{{1, 0}, {0, 1}, {50, 0}}};
  AffineFloat2d(in.data(), var.data(), d1, d2, kDummy, kDDummy, mean.data(), vout.data(), d1, d2,
                kDummy, kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(mean, std::vector<float>(in.size(), kDummy));
  EXPECT_EQ(vout, std::vector<float>(in.size(), -1.0f));
  // On the grid the variance of a pixel is its own: sum w*var / weight^2 with weight 1.
  t = identity();
  AffineFloat2d(in.data(), var.data(), d1, d2, kDummy, kDDummy, mean.data(), vout.data(), d1, d2,
                kDummy, kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(mean, in);
  EXPECT_EQ(vout, var);
}

TEST_F(Affine, BadArgumentsGiveAStatus) {
  std::vector<float> in(4, 1.0f), out(4, 2.0f);
  Matrix t = identity();
  int status = 0;
  AffineFloat2d(in.data(), nullptr, 2, 2, kDummy, kDDummy, nullptr, nullptr, 2, 2, kDummy, kDDummy,
                t.t, 1, 1, &status);
  EXPECT_EQ(status, Failed);
  AffineFloat2d(in.data(), nullptr, -2, 2, kDummy, kDDummy, out.data(), nullptr, 2, 2, kDummy,
                kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, OutOfRange);
  AffineFloat2d(in.data(), nullptr, 2, 1L << 40, kDummy, kDDummy, out.data(), nullptr, 2, 2, kDummy,
                kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, OutOfRange);
  AffineFloat2d(in.data(), nullptr, 2, 2, kDummy, kDDummy, out.data(), nullptr, 1L << 40, 1L << 40,
                kDummy, kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, OutOfRange);
  // No output rows: nothing to do.
  AffineFloat2d(in.data(), nullptr, 2, 2, kDummy, kDDummy, out.data(), nullptr, 2, 0, kDummy,
                kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(out, std::vector<float>(4, 2.0f));
  // Without input data nothing is sampled, also on the variance path.
  std::vector<float> big(64 * 16, 3.0f), bigvar(64 * 16, 0.5f);
  t = {{{1, 0}, {0, 1}, {0.3, 0.4}}};
  AffineFloat2d(nullptr, nullptr, 64, 16, kDummy, kDDummy, big.data(), bigvar.data(), 64, 16,
                kDummy, kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(big, std::vector<float>(big.size(), kDummy));
  EXPECT_EQ(bigvar, std::vector<float>(big.size(), -1.0f));
  // A position far outside (huge translation) yields nothing, without overflow.
  t = {{{1, 0}, {0, 1}, {1e30, -1e30}}};
  AffineFloat2d(in.data(), nullptr, 2, 2, kDummy, kDDummy, out.data(), nullptr, 2, 2, kDummy,
                kDDummy, t.t, 1, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(out, std::vector<float>(4, kDummy));
}

// ---- The fast loop against the per-pixel formulas --------------------------

// The transformation as the straightforward loop over output pixels.
void reference_affine(const std::vector<float>& in, const float* var, int d1, int d2, float dummy,
                      float ddummy, std::vector<float>& out, float* varout, int o1, int o2,
                      float odummy, float oddummy, const double t[3][2]) {
  for (int i2 = 0; i2 < o2; i2++)
    for (int i1 = 0; i1 < o1; i1++) {
      const float f1 = (float)(t[0][0] * i1 + t[1][0] * i2 + t[2][0]);
      const float f2 = (float)(t[0][1] * i1 + t[1][1] * i2 + t[2][1]);
      const int k = i1 + i2 * o1;
      if (varout) {
        float s, w, vs, vw;
        if (!Isum2ldwE(in.data(), var, d1, d2, dummy, ddummy, f1 - 0.5f, f2 - 0.5f, f1 + 0.5f,
                       f2 + 0.5f, &s, &w, &vs, &vw))
          continue;
        UPDATE(out[k], s / w, odummy, oddummy);
        if (vs >= 0) {
          const float vv = vs / (vw * vw);
          if (DUMMY(varout[k], VarDummy, 0.1f))
            varout[k] = vv;
          else
            varout[k] += vv;
        }
      } else {
        float v;
        if (Ipol2ld(in.data(), d1, d2, dummy, ddummy, f1, f2, &v))
          UPDATE(out[k], v, odummy, oddummy);
      }
    }
}

TEST_F(Affine, FastLoopMatchesThePerPixelFormulasBitForBit) {
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int round = 0; round < 48; round++) {
    // Small images with many dummies, and larger ones (several cache tiles
    // of the output, rows and columns that are not multiples of the vector
    // width; some taller than a band of the steep kernels) with few dummies.
    const bool large = round % 4 == 2, tall = round % 8 == 2;
    const int d1 = large ? 160 : 37, d2 = large ? 90 : 29, o1 = large ? 301 : 41,
              o2 = tall    ? 300
                   : large ? 70
                           : 23;
    const unsigned dummy_rate = large ? 400 : 9;
    std::vector<float> in(d1 * d2), var(d1 * d2);
    const bool variances = round % 2;
    const bool with_vardat = round % 8 != 1;
    Ipolmode(round % 4 < 2 ? IPOL_NORMAL : IPOL_ANTIALIASED);
    Ipolweight(round % 3 == 0 ? IPOL_WEIGHTED : IPOL_EQUAL);
    Ipolmin(round % 5 == 0 ? 0.9f : round % 5 == 1 ? 0.0f : 0.5f);
    // Input: a dummy in force or not; some pixels dummies; in some rounds
    // only zeros of both signs, whose sums show where a sum starts.
    const float dummy = round % 6 == 5 ? 0.0f : kDummy;
    const bool zeros = round % 8 == 6;
    for (int k = 0; k < d1 * d2; k++) {
      const float value = zeros ? (rng() % 2 ? 0.0f : -0.0f) : (float)(50 * u(rng));
      in[k] = rng() % dummy_rate == 0 ? kDummy : value;
      var[k] = rng() % 11 == 0 ? -1.0f : (rng() % 13 == 0 ? 0.0f : (float)std::fabs(20 * u(rng)));
    }
    // Maps: rotations and scalings about a point near the centre, some with
    // integer or half-integer steps so that positions fall on the grid.
    Matrix m;
    if (round % 7 == 3) {
      m = {{{1, 0}, {0, 1}, {(double)(rng() % 5) - 2, 0.5 * (rng() % 5)}}};
    } else {
      const double a = 3.2 * u(rng), s = 1.0 + 0.6 * u(rng);
      m = rotation(a, d1 / 2 + 4 * u(rng), d2 / 2 + 4 * u(rng));
      for (auto& row : m.t)
        for (double& e : row)
          e *= (&row == &m.t[2]) ? 1.0 : s;
    }
    // Output: dummy in force and initialised, or a prior image accumulated
    // (with or without a dummy in force, and some of its pixels dummies).
    const bool init = round % 5 != 4;
    const float odummy = init || round % 10 == 9 ? -10.0f : 0.0f;
    std::vector<float> out(o1 * o2), vout(o1 * o2);
    for (int k = 0; k < o1 * o2; k++) {
      out[k] = rng() % 3 == 0 ? -10.0f : (float)u(rng);
      vout[k] = rng() % 2 ? -1.0f : 0.5f;
    }
    std::vector<float> ref = out, vref = vout;
    if (init) {
      std::fill(ref.begin(), ref.end(), odummy);
      std::fill(vref.begin(), vref.end(), -1.0f);
    }
    Matrix inv;
    ASSERT_EQ(invert_amat(m.t, inv.t), 0);
    reference_affine(in, with_vardat ? var.data() : nullptr, d1, d2, dummy, kDDummy, ref,
                     variances ? vref.data() : nullptr, o1, o2, odummy, kDDummy, inv.t);
    // Every kernel width (scalar, eight lanes of AVX2, sixteen of AVX-512) gives the reference.
    for (int level : {0, 1, 2}) {
      AffineVectorLevel(level);
      std::vector<float> o = out, vo = vout;
      Matrix tf = m;
      int status;
      AffineFloat2d(in.data(), with_vardat ? var.data() : nullptr, d1, d2, dummy, kDDummy, o.data(),
                    variances ? vo.data() : nullptr, o1, o2, odummy, kDDummy, tf.t, -1, init,
                    &status);
      ASSERT_EQ(status, Success);
      EXPECT_EQ(std::memcmp(&inv, &tf, sizeof inv), 0); // t now holds the inverse map
      ASSERT_EQ(std::memcmp(o.data(), ref.data(), o.size() * sizeof(float)), 0)
          << "round " << round << " level " << level;
      if (variances) {
        ASSERT_EQ(std::memcmp(vo.data(), vref.data(), vo.size() * sizeof(float)), 0)
            << "round " << round << " level " << level;
      }
    }
  }
}

// Maps that put positions on the input grid (rotations by quarter turns,
// integer shifts), on it in one coordinate only (half-pixel shifts), and
// near every border (outputs larger than the input, shifts outwards); with
// variances on the grid the unit square covers exactly one pixel. Every
// vector level, with and without variances, input dummies, a fresh or an
// accumulated output, held to the per-pixel formulas bit for bit.
TEST_F(Affine, GridPositionsMatchThePerPixelFormulasAtEveryLevel) {
  // The map from output to input index, about input pixel (c1, c2).
  auto turn = [](int quarters, double c1, double c2) {
    const double c[] = {1, 0, -1, 0}, s[] = {0, 1, 0, -1};
    const double co = c[quarters % 4], si = s[quarters % 4];
    return Matrix{{{co, si}, {-si, co}, {c1 - co * c1 + si * c2, c2 - si * c1 - co * c2}}};
  };
  auto shift = [](double s1, double s2) { return Matrix{{{1, 0}, {0, 1}, {s1, s2}}}; };
  struct Case {
    const char* name;
    int d1, d2;
    Matrix t;
  };
  const Case cases[] = {
      {"identity (unit square over one pixel)", 37, 29, shift(0, 0)},
      {"90 degrees", 37, 29, turn(1, 18, 14)},
      {"180 degrees", 37, 29, turn(2, 18, 14)},
      {"270 degrees", 37, 29, turn(3, 18, 14)},
      {"90 degrees about a half pixel", 37, 29, turn(1, 18.5, 14)},
      {"90 degrees from cos and sin", 37, 29, rotation(M_PI / 2, 18, 14)},
      {"integer shift", 37, 29, shift(3, -2)},
      {"integer shift outwards", 37, 29, shift(-5, -7)},
      {"half-pixel shift on one axis", 37, 29, shift(0.5, -1)},
      {"half-pixel shift on both axes", 37, 29, shift(-0.5, 0.5)},
      {"2 x 2 input: every position near a border", 2, 2, shift(-1, -1)},
      {"input of one column", 1, 33, shift(0, 2)},
  };
  constexpr int o1 = 41, o2 = 45;
  std::mt19937 rng(161);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  for (const Case& c : cases) {
    std::vector<float> in(c.d1 * c.d2), var(in.size());
    for (std::size_t k = 0; k < in.size(); k++) {
      in[k] = rng() % 7 == 0 ? kDummy : u(rng);
      var[k] = rng() % 9 == 0 ? -1.0f : (rng() % 9 == 0 ? 0.0f : std::fabs(u(rng)));
    }
    for (const bool variances : {false, true})
      for (const int mode : {IPOL_NORMAL, IPOL_ANTIALIASED})
        for (const float dummy :
             {kDummy, 0.0f}) // -1: some input pixels are dummies; 0: no dummy in force
          for (const bool init : {true, false}) {
            if (mode == IPOL_ANTIALIASED && !variances) continue; // the same bilinear interpolation
            Ipolmode(mode);
            const float odummy = init ? -10.0f : 0.0f;
            std::vector<float> out(o1 * o2), vout(o1 * o2);
            for (int k = 0; k < o1 * o2; k++) {
              out[k] = rng() % 3 == 0 ? odummy : u(rng);
              vout[k] = rng() % 2 ? -1.0f : 0.5f;
            }
            std::vector<float> ref = out, vref = vout;
            if (init) {
              std::fill(ref.begin(), ref.end(), odummy);
              std::fill(vref.begin(), vref.end(), -1.0f);
            }
            const float ddummy = dummy == 0.0f ? 0.0f : kDDummy;
            reference_affine(in, var.data(), c.d1, c.d2, dummy, ddummy, ref,
                             variances ? vref.data() : nullptr, o1, o2, odummy, kDDummy, c.t.t);
            for (int level : {0, 1, 2}) {
              AffineVectorLevel(level);
              std::vector<float> o = out, vo = vout;
              Matrix t = c.t;
              int status;
              AffineFloat2d(in.data(), var.data(), c.d1, c.d2, dummy, ddummy, o.data(),
                            variances ? vo.data() : nullptr, o1, o2, odummy, kDDummy, t.t, 1, init,
                            &status);
              ASSERT_EQ(status, Success);
              const std::string where = std::string(c.name) + (variances ? ", variances" : "") +
                                        (mode == IPOL_ANTIALIASED ? ", antialiased" : "") +
                                        (dummy == 0.0f ? ", no dummy" : "") +
                                        (init ? "" : ", accumulated") + ", level " +
                                        std::to_string(level);
              ASSERT_EQ(std::memcmp(o.data(), ref.data(), o.size() * sizeof(float)), 0) << where;
              if (variances) {
                ASSERT_EQ(std::memcmp(vo.data(), vref.data(), vo.size() * sizeof(float)), 0)
                    << where;
              }
            }
          }
  }
}

} // namespace

// Output rows are shared among threads: any thread count gives the same bytes.
TEST_F(Affine, ThreadCountDoesNotChangeTheResult) {
  constexpr int d1 = 600, d2 = 410, o1 = 640, o2 = 450;
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(0.0f, 100.0f);
  std::vector<float> in(d1 * d2), var(d1 * d2);
  for (int k = 0; k < d1 * d2; k++) {
    in[k] = rng() % 50 == 0 ? kDummy : u(rng);
    var[k] = u(rng);
  }
  // 0.52: lanes along the output rows; 1.6 (steep): down the columns.
  for (const double angle : {0.52, 1.6}) {
    for (const bool variances : {false, true}) {
      std::vector<float> first, first_var;
      for (const char* threads : {"1", "2", "3", "7"}) {
        setenv("KELO_THREADS", threads, 1);
        std::vector<float> out(o1 * o2), vout(o1 * o2);
        Matrix m = rotation(angle, d1 / 2.0, d2 / 2.0);
        int status;
        AffineFloat2d(in.data(), var.data(), d1, d2, kDummy, kDDummy, out.data(),
                      variances ? vout.data() : nullptr, o1, o2, kDummy, kDDummy, m.t, 1, 1,
                      &status);
        ASSERT_EQ(status, Success);
        if (first.empty()) {
          first = out;
          first_var = vout;
          continue;
        }
        EXPECT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(float)), 0)
            << threads << " threads";
        EXPECT_EQ(std::memcmp(vout.data(), first_var.data(), vout.size() * sizeof(float)), 0)
            << threads << " threads";
      }
    }
  }
  unsetenv("KELO_THREADS");
}
