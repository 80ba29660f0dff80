/*
 * Tests the rot3d routines that turn three rotation angles into a 3x3 rotation matrix and back,
 * together with the determinant, transpose, scaling, inverse and rotation-check helpers. Most
 * tests build a matrix with rot3d_matrix, pass it to rot3d_angles and compare either the angles or
 * the matrix rebuilt from them, because angles at gimbal lock or at plus or minus pi are not
 * unique. Failures are checked through the -1 return value and the exact text written to stderr,
 * which gtest captures.
 */
#include "rot3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Matrix = double[3][3];

// Compares element by element with an absolute tolerance; a tolerance of 0 demands exactly equal
// doubles, which the identity and transpose checks rely on.
void expect_matrix_near(const double A[3][3], const double B[3][3], double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(A[i][j], B[i][j], tol) << "element " << i << j;
}

struct Triple {
  double a, b, c;
};

// Angle triples on a grid that includes the gimbal-lock values rot2 = +-pi/2,
// angles at +-pi and zeros.
std::vector<Triple> angle_grid() {
  const double pi = rot3d_pi;
  // Nine values give 9^3 = 729 triples; -pi and pi describe the same rotation, and pi/2 in the
  // middle slot puts rot2 at gimbal lock.
  const std::vector<double> values = {-pi, -2.5, -pi / 2, -0.7, 0.0, 0.3, pi / 2, 1.9, pi};
  std::vector<Triple> grid;
  for (double a : values)
    for (double b : values)
      for (double c : values)
        grid.push_back({a, b, c});
  return grid;
}

} // namespace

TEST(Rot3d, ZeroRotationIsIdentityAndBack) {
  const double zero[3] = {0.0, 0.0, 0.0};
  Matrix R;
  ASSERT_EQ(rot3d_matrix(zero, R), 0);
  const Matrix I = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  expect_matrix_near(R, I, 0.0);

  double rot[3] = {9, 9, 9};
  ASSERT_EQ(rot3d_angles(rot, R), 0);
  EXPECT_EQ(rot[0], 0.0);
  EXPECT_EQ(rot[1], 0.0);
  EXPECT_EQ(rot[2], 0.0);
}

TEST(Rot3d, MatrixFollowsTheAngleConvention) {
  // A rotation by rot2 alone: R02 = -sin(rot2), R20 = sin(rot2).
  const double rot[3] = {0.0, 0.4, 0.0};
  Matrix R;
  rot3d_matrix(rot, R);
  EXPECT_DOUBLE_EQ(R[0][2], -std::sin(0.4));
  EXPECT_DOUBLE_EQ(R[2][0], std::sin(0.4));
  EXPECT_DOUBLE_EQ(R[2][2], std::cos(0.4));
  EXPECT_NEAR(rot3d_determinante(R), 1.0, 1e-15);
  EXPECT_EQ(rot3d_isnotrot(R), 0);
}

TEST(Rot3d, AnglesOfMatrixReturnTheAngles) {
  const double rot[3] = {0.1, -0.2, 0.3};
  Matrix R;
  rot3d_matrix(rot, R);
  double back[3];
  ASSERT_EQ(rot3d_angles(back, R), 0);
  EXPECT_NEAR(back[0], 0.1, 1e-14);
  EXPECT_NEAR(back[1], -0.2, 1e-14);
  EXPECT_NEAR(back[2], 0.3, 1e-14);
}

TEST(Rot3d, EveryMatrixOfTheGridRoundTrips) {
  // The angles are not unique (|rot2| > pi/2, gimbal lock), but the matrix they
  // describe must be the same and each angle must lie in (-pi, pi].
  for (const Triple& t : angle_grid()) {
    const double rot[3] = {t.a, t.b, t.c};
    // Rcopy goes to rot3d_angles instead of R because rot3d_angles can rescale its matrix argument
    // in place (see the scaling test), and R must stay unchanged for the comparison below.
    Matrix R, Rcopy, back_matrix;
    rot3d_matrix(rot, R);
    rot3d_matrix(rot, Rcopy);
    double back[3];
    ASSERT_EQ(rot3d_angles(back, Rcopy), 0) << t.a << " " << t.b << " " << t.c;
    for (double angle : back) {
      EXPECT_GT(angle, -rot3d_pi);
      EXPECT_LE(angle, rot3d_pi);
    }
    rot3d_matrix(back, back_matrix);
    SCOPED_TRACE(testing::Message() << "angles " << t.a << " " << t.b << " " << t.c);
    expect_matrix_near(back_matrix, R, 1e-12);
    // The input angles are expected back only when rot2 is more than 0.1 away from plus or minus
    // pi/2 and the other two are more than 0.1 away from plus or minus pi; elsewhere only the
    // rebuilt matrix has to match.
    if (std::fabs(t.b) < rot3d_pi / 2 - 0.1 && std::fabs(t.a) < rot3d_pi - 0.1 &&
        std::fabs(t.c) < rot3d_pi - 0.1) {
      EXPECT_NEAR(back[0], t.a, 1e-12);
      EXPECT_NEAR(back[1], t.b, 1e-12);
      EXPECT_NEAR(back[2], t.c, 1e-12);
    }
  }
}

TEST(Rot3d, GimbalLockPutsTheCombinedAngleIntoRot1) {
  for (double rot2 : {rot3d_pi / 2, -rot3d_pi / 2}) {
    const double rot[3] = {0.25, rot2, 0.5};
    Matrix R;
    rot3d_matrix(rot, R);
    double back[3];
    ASSERT_EQ(rot3d_angles(back, R), 0);
    // At gimbal lock rot3 comes back as zero and rot1 absorbs it: with rot1 = 0.25 and rot3 = 0.5,
    // rot2 = -pi/2 gives 0.25 + 0.5 = 0.75 and rot2 = +pi/2 gives 0.25 - 0.5 = -0.25.
    EXPECT_NEAR(back[1], rot2, 1e-7);
    EXPECT_NEAR(back[2], 0.0, 1e-7);
    // Only the sum (rot2 = -pi/2) or the difference (rot2 = +pi/2) is defined.
    EXPECT_NEAR(back[0], rot2 < 0 ? 0.75 : -0.25, 1e-7);
  }
}

TEST(Rot3d, MinusPiIsReturnedAsPlusPi) {
  const double rot[3] = {-rot3d_pi, 0.0, 0.0};
  Matrix R;
  rot3d_matrix(rot, R);
  double back[3];
  ASSERT_EQ(rot3d_angles(back, R), 0);
  // Exact equality: -pi and pi give the same matrix, and the range (-pi, pi] can only yield pi.
  EXPECT_EQ(back[0], rot3d_pi);
  EXPECT_NEAR(back[1], 0.0, 1e-15);
  EXPECT_NEAR(back[2], 0.0, 1e-15);
}

TEST(Rot3d, ScaledRotationIsNormalisedToUnitDeterminant) {
  const double rot[3] = {0.1, -0.2, 0.3};
  Matrix R, scaled;
  rot3d_matrix(rot, R);
  rot3d_matrix(rot, scaled);
  rot3d_mat_scale(scaled, 2.0);
  // Scaling each of the nine elements by 2 multiplies a 3x3 determinant by 2^3 = 8.
  EXPECT_NEAR(rot3d_determinante(scaled), 8.0, 1e-14);
  double back[3];
  ASSERT_EQ(rot3d_angles(back, scaled), 0);
  EXPECT_NEAR(back[0], 0.1, 1e-14);
  EXPECT_NEAR(back[1], -0.2, 1e-14);
  EXPECT_NEAR(back[2], 0.3, 1e-14);
  expect_matrix_near(scaled, R, 1e-15); // rescaled in place
}

TEST(Rot3d, RejectsMatricesThatAreNoRotation) {
  struct Case {
    const char* name;
    Matrix R;
    std::string message;
  };
  // A non-positive determinant gets the first message: -1 for the reflection, 0 for the singular
  // matrix, and NaN, which fails the positivity comparison. The last two cases have determinant 1
  // but rows that are not orthonormal, so only the rotation check rejects them.
  const Case cases[] = {
      {"reflection",
       {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
       "ERROR: rot3d_angles: Det(R) = -1 is not positive\n"},
      {"singular",
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
       "ERROR: rot3d_angles: Det(R) = 0 is not positive\n"},
      {"nan",
       {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       "ERROR: rot3d_angles: Det(R) = nan is not positive\n"},
      {"stretched rows",
       {{2, 0, 0}, {0, 0.5, 0}, {0, 0, 1}},
       "ERROR: rot3d_angles: R is not a rotation matrix\n"},
      {"shear",
       {{1, 0.5, 0}, {0, 1, 0}, {0, 0, 1}},
       "ERROR: rot3d_angles: R is not a rotation matrix\n"},
  };
  for (const Case& c : cases) {
    Matrix R;
    // The case matrices are const, but rot3d_angles takes a writable matrix, so a copy is handed
    // over and c.R stays intact for rot3d_isnotrot.
    std::copy(&c.R[0][0], &c.R[0][0] + 9, &R[0][0]);
    double rot[3] = {7, 7, 7};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rot3d_angles(rot, R), -1) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_NE(rot3d_isnotrot(c.R), 0) << c.name;
  }
}

TEST(Rot3d, IsNotRotHonoursTheTolerance) {
  Matrix R = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  R[0][0] = 1.0 + 0.4e-10; // det and row length off by less than 1e-10
  EXPECT_EQ(rot3d_isnotrot(R), 0);
  // With 1e-9 both the determinant and the length of row 0 are off by more than the 1e-10 limit,
  // so the check reports 1.
  R[0][0] = 1.0 + 1e-9;
  EXPECT_EQ(rot3d_isnotrot(R), 1);
}

TEST(Rot3d, InverseMatrixIsTheTranspose) {
  const double rot[3] = {0.7, -1.1, 2.4};
  Matrix R, Rinv;
  rot3d_matrix(rot, R);
  rot3d_inverse_matrix(rot, Rinv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Exact equality: the inverse is expected to be the transpose element for element, not
      // merely within rounding.
      EXPECT_EQ(Rinv[i][j], R[j][i]);
      double product = 0.0;
      for (int k = 0; k < 3; ++k)
        product += R[i][k] * Rinv[k][j];
      EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-15);
    }
  rot3d_mat_transpose(Rinv);
  expect_matrix_near(Rinv, R, 0.0);
}

TEST(Rot3d, DeterminantExpandsAlongRowZero) {
  const Matrix A = {{2, -1, 3}, {0, 4, 1}, {5, 2, -2}};
  // Cofactor expansion along row 0: 2*(4*(-2) - 1*2) - (-1)*(0*(-2) - 1*5) + 3*(0*2 - 4*5) = -20 -
  // 5 - 60 = -85.
  EXPECT_DOUBLE_EQ(rot3d_determinante(A), 2 * (-8 - 2) + 1 * (0 - 5) + 3 * (0 - 20));
}

TEST(Rot3d, NullArgumentsAreReported) {
  Matrix R;
  double rot[3] = {0, 0, 0};
  struct Case {
    std::string message;
    int result;
    // Every call is wrapped in a lambda with the same signature so one table can drive all cases;
    // lambdas without captures convert to this plain function pointer.
    int (*call)(double*, Matrix&);
  };
  const Case cases[] = {
      {"ERROR: rot3d_matrix: NULL pointer\n", -1,
       [](double*, Matrix& M) { return rot3d_matrix(nullptr, M); }},
      {"ERROR: rot3d_angles: NULL pointer\n", -1,
       [](double* r, Matrix&) { return rot3d_angles(r, nullptr); }},
      {"ERROR: rot3d_mat_scale: NULL pointer\n", -1,
       [](double*, Matrix&) { return rot3d_mat_scale(nullptr, 2.0); }},
      {"ERROR:  rot3d_isnotrot: NULL pointer\n", -1,
       [](double*, Matrix&) { return rot3d_isnotrot(nullptr); }},
      {"ERROR: rot3d_determinante: NULL pointer\n", 0,
       [](double*, Matrix&) { return static_cast<int>(rot3d_determinante(nullptr)); }},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(rot, R), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(rot3d_mat_transpose(nullptr), -1);
  EXPECT_NE(std::string(rot3d_version()).find("1.02"), std::string::npos);
}
