/*
 * Checks r2t's conversions between a detector's normal distance and centre (dis, cen1, cen2) and
 * the distance and centre along the beam (bdis, bcen1, bcen2) for a rotation matrix built by
 * rot3d_matrix. Each function writes its result through the first pointer and returns 0, or
 * returns -1 and leaves that output as it was. The beam and plain conversions undo each other,
 * which a grid of angles checks. Degenerate geometry and bad pixel sizes fail without output,
 * while null pointers fail with a message on stderr.
 */
#include "r2t.hpp"
#include "rot3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Matrix = double[3][3];

// Packs the three angles in the order rot3d_matrix takes them and fills R.
void rotation(double rot1, double rot2, double rot3, Matrix R) {
  const double rot[3] = {rot1, rot2, rot3};
  rot3d_matrix(rot, R);
}

} // namespace

TEST(R2t, IdentityKeepsCentreAndDistance) {
  const Matrix I = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double bdis = 0, bcen1 = 0, bcen2 = 0, dis = 0, cen1 = 0, cen2 = 0;
  // With R02 = R12 = 0 and R22 = 1 the formulas change nothing, so exact equality holds.
  ASSERT_EQ(r2t_bdis(&bdis, 0.25, I), 0);
  ASSERT_EQ(r2t_bcen1(&bcen1, 1e-4, 512.5, 0.25, I), 0);
  ASSERT_EQ(r2t_bcen2(&bcen2, 2e-4, 100.0, 0.25, I), 0);
  ASSERT_EQ(r2t_dis(&dis, 0.25, I), 0);
  ASSERT_EQ(r2t_cen1(&cen1, 1e-4, 512.5, 0.25, I), 0);
  ASSERT_EQ(r2t_cen2(&cen2, 2e-4, 100.0, 0.25, I), 0);
  EXPECT_EQ(bdis, 0.25);
  EXPECT_EQ(bcen1, 512.5);
  EXPECT_EQ(bcen2, 100.0);
  EXPECT_EQ(dis, 0.25);
  EXPECT_EQ(cen1, 512.5);
  EXPECT_EQ(cen2, 100.0);
}

TEST(R2t, RotatedDetectorMatchesTheGeometry) {
  // For a rotation: bdis = dis/R22, bcen1 = cen1 - dis*R02/(pix1*R22),
  // bcen2 = cen2 - dis*R12/(pix2*R22).
  const double pix1 = 75e-6, pix2 = 50e-6, cen1 = 400.0, cen2 = -30.0, dis = 0.3;
  const double angles[][3] = {
      {0.1, -0.2, 0.3}, {-0.5, 0.4, 2.0}, {0.0, 0.7, 0.0}, {1.2, 0.0, -3.0}};
  for (const auto& a : angles) {
    Matrix R;
    rotation(a[0], a[1], a[2], R);
    double bdis, bcen1, bcen2;
    ASSERT_EQ(r2t_bdis(&bdis, dis, R), 0);
    ASSERT_EQ(r2t_bcen1(&bcen1, pix1, cen1, dis, R), 0);
    ASSERT_EQ(r2t_bcen2(&bcen2, pix2, cen2, dis, R), 0);
    EXPECT_NEAR(bdis, dis / R[2][2], 1e-12);
    EXPECT_NEAR(bcen1, cen1 - dis * R[0][2] / (pix1 * R[2][2]), 1e-8);
    EXPECT_NEAR(bcen2, cen2 - dis * R[1][2] / (pix2 * R[2][2]), 1e-8);
    // |R22| is at most 1 in a rotation matrix, so |dis / R22| is never below dis.
    EXPECT_GE(std::fabs(bdis), dis); // the beam path is never shorter than the normal
  }
}

TEST(R2t, PoniAndBeamCentreConversionsAreMutualInverses) {
  const double pix1 = 1e-4, pix2 = 172e-6;
  // 5 x 4 x 3 = 60 rotations; the beam values fed back into the plain functions must give the
  // original distance and centre.
  for (double rot1 : {-1.0, -0.3, 0.0, 0.25, 1.3})
    for (double rot2 : {-1.2, -0.1, 0.0, 0.6})
      for (double rot3 : {-2.5, 0.0, 0.9}) {
        Matrix R;
        rotation(rot1, rot2, rot3, R);
        SCOPED_TRACE(testing::Message() << rot1 << " " << rot2 << " " << rot3);
        const double cen1 = 1024.3, cen2 = 77.0, dis = 0.15;
        double bdis, bcen1, bcen2, dis_back, cen1_back, cen2_back;
        ASSERT_EQ(r2t_bdis(&bdis, dis, R), 0);
        ASSERT_EQ(r2t_bcen1(&bcen1, pix1, cen1, dis, R), 0);
        ASSERT_EQ(r2t_bcen2(&bcen2, pix2, cen2, dis, R), 0);
        ASSERT_EQ(r2t_dis(&dis_back, bdis, R), 0);
        ASSERT_EQ(r2t_cen1(&cen1_back, pix1, bcen1, bdis, R), 0);
        ASSERT_EQ(r2t_cen2(&cen2_back, pix2, bcen2, bdis, R), 0);
        EXPECT_NEAR(dis_back, dis, 1e-14);
        EXPECT_NEAR(cen1_back, cen1, 1e-9);
        EXPECT_NEAR(cen2_back, cen2, 1e-9);
      }
}

TEST(R2t, DetectorParallelToTheBeamFailsSilently) {
  // A rotation by 90 degrees about the first axis puts the beam into the
  // detector plane (R22 = 0); the rotation by rot2 = 90 degrees likewise.
  const double angles[][3] = {{rot3d_pi / 2, 0, 0}, {0, rot3d_pi / 2, 0}, {-rot3d_pi / 2, 0, 1.0}};
  // R22 = 0 leaves nothing to divide by; each call returns -1, prints nothing and keeps the -7
  // placed in its output.
  for (const auto& a : angles) {
    Matrix R;
    rotation(a[0], a[1], a[2], R);
    double bdis = -7, bcen1 = -7, bcen2 = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r2t_bdis(&bdis, 0.1, R), -1);
    EXPECT_EQ(r2t_bcen1(&bcen1, 1e-4, 10.0, 0.1, R), -1);
    EXPECT_EQ(r2t_bcen2(&bcen2, 1e-4, 10.0, 0.1, R), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bdis, -7);
    EXPECT_EQ(bcen1, -7);
    EXPECT_EQ(bcen2, -7);
  }
}

TEST(R2t, ZeroPixelSizeOrSingularMatrixFailsAndKeepsTheOutput) {
  Matrix R;
  rotation(0.1, 0.2, 0.3, R);
  double out = 42.0;
  // Pixel sizes of 0, 1e-13, -1e-13 and NaN are refused, and a matrix with R22 = 0 is refused by
  // the reverse conversions; none of these calls writes out, which keeps 42.
  EXPECT_EQ(r2t_bcen1(&out, 0.0, 10.0, 0.1, R), -1);
  EXPECT_EQ(r2t_bcen2(&out, 1e-13, 10.0, 0.1, R), -1);
  EXPECT_EQ(r2t_cen1(&out, 0.0, 10.0, 0.1, R), -1);
  EXPECT_EQ(r2t_cen2(&out, -1e-13, 10.0, 0.1, R), -1);
  EXPECT_EQ(r2t_bcen1(&out, NAN, 10.0, 0.1, R), -1);
  const Matrix singular = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  EXPECT_EQ(r2t_dis(&out, 0.1, singular), -1);
  EXPECT_EQ(r2t_cen1(&out, 1e-4, 10.0, 0.1, singular), -1);
  EXPECT_EQ(r2t_cen2(&out, 1e-4, 10.0, 0.1, singular), -1);
  EXPECT_EQ(out, 42.0);
  // A negative pixel size is a valid (mirrored) axis.
  EXPECT_EQ(r2t_bcen1(&out, -1e-4, 10.0, 0.1, R), 0);
  EXPECT_NEAR(out, 10.0 - 0.1 * R[0][2] / (-1e-4 * R[2][2]), 1e-9);
}

TEST(R2t, NullArgumentsAreReported) {
  Matrix R;
  rotation(0, 0, 0, R);
  double out = 0;
  // A null output or matrix pointer gives -1 and one stderr line naming the function.
  testing::internal::CaptureStderr();
  EXPECT_EQ(r2t_bdis(nullptr, 1.0, R), -1);
  EXPECT_EQ(r2t_bcen1(&out, 1.0, 1.0, 1.0, nullptr), -1);
  EXPECT_EQ(r2t_bcen2(nullptr, 1.0, 1.0, 1.0, R), -1);
  EXPECT_EQ(r2t_dis(nullptr, 1.0, R), -1);
  EXPECT_EQ(r2t_cen1(nullptr, 1.0, 1.0, 1.0, R), -1);
  EXPECT_EQ(r2t_cen2(&out, 1.0, 1.0, 1.0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: r2t_bdis: NULL pointer\n"
                                                    "ERROR: r2t_bcen1: NULL pointer\n"
                                                    "ERROR: r2t_bcen2: NULL pointer\n"
                                                    "ERROR: r2t_dis: NULL pointer\n"
                                                    "ERROR: r2t_cen1: NULL pointer\n"
                                                    "ERROR: r2t_cen2: NULL pointer\n");
  EXPECT_NE(std::string(r2t_version()).find("1.01"), std::string::npos);
}
