/*
 * Tests the tilt3d functions, which turn three tilt angles into a 3x3 rotation matrix and recover
 * angles from a matrix. Most tests build a matrix with tilt3d_matrix or rot3d_matrix, read the
 * angles back through angles_of, and compare them on the circle with expect_angle_near or rebuild
 * and compare matrices with expect_matrix_near. Further tests check the degenerate tilts of 0 and
 * pi, which matrices are rejected and what they print to stderr, the acceptance tolerance compared
 * with rot3d, scaled input, the inverse and transpose helpers, and null arguments.
 */
#include "rot3d.hpp"
#include "tilt3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Matrix = double[3][3];
// The library's own pi is used so that exact checks such as back[0] == -pi / 2 compare the same
// bits the library returns.
constexpr double pi = tilt3d_pi;

// With tol 0.0 EXPECT_NEAR demands exact equality; the message prints row and column run together,
// so "element 12" means row 1, column 2.
void expect_matrix_near(const double A[3][3], const double B[3][3], double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(A[i][j], B[i][j], tol) << "element " << i << j;
}

// The tilts of a fresh copy of R (tilt3d_angles rescales its argument).
int angles_of(const double R[3][3], double tilt[3]) {
  // The copy is needed because tilt3d_angles rescales its matrix in place, and later checks still
  // use the caller's R.
  Matrix copy;
  std::copy(&R[0][0], &R[0][0] + 9, &copy[0][0]);
  return tilt3d_angles(tilt, copy);
}

void expect_angle_near(double actual, double expected, double tol) {
  // Compare on the circle, so that pi and -pi agree.
  EXPECT_NEAR(std::remainder(actual - expected, 2 * pi), 0.0, tol)
      << "actual " << actual << " expected " << expected;
}

} // namespace

TEST(Tilt3d, NoTiltIsIdentityAndBack) {
  // A tilt2 of 0 gives the identity, and -pi/2 is the tilt1 that tilt3d_angles reports when there
  // is no tilt, so the round trip can be checked bit for bit.
  const double tilt[3] = {-pi / 2, 0.0, 0.0};
  Matrix R;
  ASSERT_EQ(tilt3d_matrix(tilt, R), 0);
  const Matrix I = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  expect_matrix_near(R, I, 0.0);

  double back[3] = {9, 9, 9};
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  // Exact equality holds because the no-tilt case sets fixed values instead of computing them from
  // the matrix.
  EXPECT_EQ(back[0], -pi / 2);
  EXPECT_EQ(back[1], 0.0);
  EXPECT_EQ(back[2], 0.0);
}

TEST(Tilt3d, TiltAnglesRoundTrip) {
  struct Case {
    double t1, t2, t3;
  };
  const Case cases[] = {
      {0.3, 0.2, -0.4}, {-1.2, 1.0, 2.0}, {2.9, 0.05, -3.0}, {-3.0, 2.5, 0.7}, {1.0, pi / 2, 0.0},
  };
  for (const Case& c : cases) {
    const double tilt[3] = {c.t1, c.t2, c.t3};
    Matrix R;
    tilt3d_matrix(tilt, R);
    // The lower right element is cos(tilt2), so tilt2 fixes the angle between the z axes before
    // and after the rotation.
    EXPECT_NEAR(R[2][2], std::cos(c.t2), 1e-15);
    double back[3];
    ASSERT_EQ(angles_of(R, back), 0);
    SCOPED_TRACE(testing::Message() << c.t1 << " " << c.t2 << " " << c.t3);
    // tilt1 and tilt3 may come back shifted by 2*pi, so they are compared on the circle; tilt2 is
    // compared directly, since these cases keep it within [0, pi].
    expect_angle_near(back[0], c.t1, 1e-12);
    EXPECT_NEAR(back[1], c.t2, 1e-12);
    expect_angle_near(back[2], c.t3, 1e-12);
  }
}

TEST(Tilt3d, NegativeTiltTurnsTheTiltAxisByPi) {
  const double tilt[3] = {0.5, -0.2, 0.3};
  Matrix R;
  tilt3d_matrix(tilt, R);
  double back[3];
  ASSERT_EQ(angles_of(R, back), 0);
  // A negative tilt2 of -0.2 comes back as 0.2 with tilt1 turned by pi: 0.5 + pi is about 3.642,
  // which is above pi, so 2*pi is subtracted to give about -2.642, while tilt3 stays 0.3.
  EXPECT_NEAR(back[0], 0.5 + pi - 2 * pi, 1e-12); // 0.5 + pi, brought into (-pi, pi]
  EXPECT_NEAR(back[1], 0.2, 1e-12);
  EXPECT_NEAR(back[2], 0.3, 1e-12);
}

TEST(Tilt3d, DegenerateTiltsKeepTheMatrix) {
  // Without tilt the tilt axis is undefined: tilt1 becomes -pi/2 and tilt3
  // carries the in-plane rotation. A tilt of pi only defines 2*tilt1 + tilt3.
  {
    const double tilt[3] = {0.4, 0.0, 0.3};
    Matrix R;
    tilt3d_matrix(tilt, R);
    double back[3];
    ASSERT_EQ(angles_of(R, back), 0);
    EXPECT_EQ(back[0], -pi / 2);
    EXPECT_EQ(back[1], 0.0);
    EXPECT_NEAR(back[2], 0.3, 1e-12);
  }
  // With a tilt of pi only the matrix is checked, because the single angles cannot be recovered;
  // for tilt1 0.4 or -2.0 the rebuilt matrix must still equal R.
  for (double t1 : {0.4, -2.0}) {
    const double tilt[3] = {t1, pi, 0.3};
    Matrix R, again;
    tilt3d_matrix(tilt, R);
    double back[3];
    ASSERT_EQ(angles_of(R, back), 0);
    EXPECT_NEAR(back[1], pi, 1e-12);
    tilt3d_matrix(back, again);
    expect_matrix_near(again, R, 1e-12);
  }
}

TEST(Tilt3d, EveryRotationHasTiltsThatReproduceIt) {
  // Nine values on each axis give 729 rotations, including the edges -pi, pi and +/-pi/2, and each
  // must map to tilts in (-pi, pi], [0, pi] and (-pi, pi] that rebuild the same matrix.
  const std::vector<double> values = {-pi, -2.0, -pi / 2, -0.3, 0.0, 0.6, pi / 2, 2.2, pi};
  for (double a : values)
    for (double b : values)
      for (double c : values) {
        const double rot[3] = {a, b, c};
        Matrix R, again;
        rot3d_matrix(rot, R);
        double tilt[3];
        ASSERT_EQ(angles_of(R, tilt), 0);
        SCOPED_TRACE(testing::Message() << "rotations " << a << " " << b << " " << c);
        EXPECT_GT(tilt[0], -pi);
        EXPECT_LE(tilt[0], pi);
        EXPECT_GE(tilt[1], 0.0);
        EXPECT_LE(tilt[1], pi);
        EXPECT_GT(tilt[2], -pi);
        EXPECT_LE(tilt[2], pi);
        tilt3d_matrix(tilt, again);
        expect_matrix_near(again, R, 1e-12);
      }
}

TEST(Tilt3d, RejectsMatricesThatAreNoRotation) {
  struct Case {
    const char* name;
    Matrix R;
    std::string message;
  };
  // The NaN determinant fails the "positive" check because any comparison with NaN is false. The
  // stretched matrix has determinant 1 * 4 * 0.25 = 1 and passes that check, but its rows are not
  // of unit length, so it fails the rotation check with a different message.
  const Case cases[] = {
      {"reflection",
       {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
       "ERROR: tilt3d_angles: Det(R) = -1 is not positive\n"},
      {"nan",
       {{1, 0, 0}, {0, NAN, 0}, {0, 0, 1}},
       "ERROR: tilt3d_angles: Det(R) = nan is not positive\n"},
      {"stretched rows",
       {{1, 0, 0}, {0, 4, 0}, {0, 0, 0.25}},
       "ERROR: tilt3d_angles: R is not a rotation matrix\n"},
  };
  for (const Case& c : cases) {
    Matrix R;
    std::copy(&c.R[0][0], &c.R[0][0] + 9, &R[0][0]);
    double tilt[3];
    testing::internal::CaptureStderr();
    EXPECT_EQ(tilt3d_angles(tilt, R), -1) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
  }
}

// A diagonal element off by 1e-9 is accepted as a tilt matrix but rejected by rot3d, while 1e-7 is
// rejected as well, so the tilt tolerance lies between the two.
TEST(Tilt3d, ToleranceIsLooserThanForRotations) {
  Matrix R = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  R[1][1] = 1.0 + 1e-9;
  EXPECT_EQ(tilt3d_isnottilt(R), 0);
  EXPECT_EQ(rot3d_isnotrot(R), 1);
  R[1][1] = 1.0 + 1e-7;
  EXPECT_EQ(tilt3d_isnottilt(R), 1);
}

TEST(Tilt3d, ScaledRotationIsAccepted) {
  const double tilt[3] = {0.3, 0.2, -0.4};
  Matrix R;
  tilt3d_matrix(tilt, R);
  // Halving every element still gives the same angles, since tilt3d_angles rescales its input
  // before testing it.
  tilt3d_mat_scale(R, 0.5);
  double back[3];
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  EXPECT_NEAR(back[0], 0.3, 1e-12);
  EXPECT_NEAR(back[1], 0.2, 1e-12);
  EXPECT_NEAR(back[2], -0.4, 1e-12);
}

TEST(Tilt3d, InverseMatrixAndHelpers) {
  const double tilt[3] = {1.3, 0.8, -2.1};
  Matrix R, Rinv;
  tilt3d_matrix(tilt, R);
  tilt3d_inverse_matrix(tilt, Rinv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(Rinv[i][j], R[j][i]);
  // The in-place transpose of the inverse must return R exactly, because the inverse matches the
  // transpose element for element.
  EXPECT_EQ(tilt3d_mat_transpose(Rinv), 0);
  expect_matrix_near(Rinv, R, 0.0);
  EXPECT_NEAR(tilt3d_determinante(R), 1.0, 1e-15);
  EXPECT_NE(std::string(tilt3d_version()).find("1.11"), std::string::npos);
}

TEST(Tilt3d, NullArgumentsAreReported) {
  Matrix R;
  double tilt[3] = {0, 0, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_matrix(nullptr, R), -1);
  EXPECT_EQ(tilt3d_angles(tilt, nullptr), -1);
  EXPECT_EQ(tilt3d_mat_scale(nullptr, 3.0), -1);
  EXPECT_EQ(tilt3d_isnottilt(nullptr), -1);
  EXPECT_EQ(tilt3d_determinante(nullptr), 0.0);
  EXPECT_EQ(tilt3d_inverse_matrix(tilt, nullptr), -1);
  // The captured text is compared exactly, including the spacing of each message; the inverse call
  // is expected to report under the name tilt3d_matrix.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: tilt3d_matrix: NULL pointer\n"
                                                    "ERROR: tilt3d_angles: NULL pointer\n"
                                                    "ERROR: tilt3d_mat_scale: NULL pointer\n"
                                                    "ERROR:  tilt3d_isnottilt: NULL pointer\n"
                                                    "ERROR: tilt3d_determinante: NULL pointer\n"
                                                    "ERROR: tilt3d_matrix: NULL pointer\n");
}
