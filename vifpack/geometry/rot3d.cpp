// rot3d: detector rotations <-> rotation matrix (see rot3d.hpp for the matrix).
#include "rot3d.hpp"
#include "message.hpp"

#include "mat3.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Brings an angle into (-pi, pi]; an angle within eps of -pi becomes +pi.
double normalize_angle(double x) {
  // The first test snaps values just above -pi to exactly -pi, so the third test lifts them to
  // +pi. At most one 2 pi step is added or subtracted, for example 4 becomes 4 - 2 pi.
  if (std::fabs(x + rot3d_pi) < rot3d_eps) x = -rot3d_pi;
  if (x > rot3d_pi) x -= 2.0 * rot3d_pi;
  if (x <= -rot3d_pi) x += 2.0 * rot3d_pi;
  return x;
}

using mat3::determinant;
using mat3::transpose;

} // namespace

// R is filled from the cosines and sines of the three angles. All-zero angles give the identity,
// and R[0][2] = -sin(ROT[1]) is what rot3d_angles later reads rot2 from.
int rot3d_matrix(const double* ROT, double R[3][3]) {
  if (!ROT || !R) {
    message_printf(MessageLevel::Error, "ERROR: rot3d_matrix: NULL pointer\n");
    return -1;
  }
  const double c1 = std::cos(ROT[0]), s1 = std::sin(ROT[0]);
  const double c2 = std::cos(ROT[1]), s2 = std::sin(ROT[1]);
  const double c3 = std::cos(ROT[2]), s3 = std::sin(ROT[2]);

  R[0][0] = c2 * c3;
  R[0][1] = c2 * s3;
  R[0][2] = -s2;
  R[1][0] = s1 * s2 * c3 - c1 * s3;
  R[1][1] = c1 * c3 + s1 * s2 * s3;
  R[1][2] = s1 * c2;
  R[2][0] = c1 * s2 * c3 + s1 * s3;
  R[2][1] = c1 * s2 * s3 - s1 * c3;
  R[2][2] = c1 * c2;
  return 0;
}

int rot3d_inverse_matrix(const double* ROT, double R[3][3]) {
  if (rot3d_matrix(ROT, R)) return -1;
  // The product of cosines and sines built by rot3d_matrix is orthonormal, so its transpose is its
  // inverse.
  transpose(R);
  return 0;
}

double rot3d_determinante(const double A[3][3]) {
  if (!A) {
    // A null argument is logged and reported as 0.0, the same value a singular matrix gives.
    message_printf(MessageLevel::Error, "ERROR: rot3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return determinant(A);
}

int rot3d_isnotrot(const double R[3][3]) {
  if (!R) {
    message_printf(MessageLevel::Error, "ERROR:  rot3d_isnotrot: NULL pointer\n");
    return -1;
  }
  return mat3::is_not_rotation(R, rot3d_eps);
}

int rot3d_mat_scale(double A[3][3], double scale) {
  if (!A) {
    message_printf(MessageLevel::Error, "ERROR: rot3d_mat_scale: NULL pointer\n");
    return -1;
  }
  // A factor of exactly 1 skips the loop and leaves A unchanged bit for bit.
  if (scale != 1.0) mat3::scale(A, scale);
  return 0;
}

int rot3d_mat_transpose(double A[3][3]) {
  if (!A) return -1;
  transpose(A);
  return 0;
}

int rot3d_angles(double* ROT, double R[3][3]) {
  if (!ROT || !R) {
    message_printf(MessageLevel::Error, "ERROR: rot3d_angles: NULL pointer\n");
    return -1;
  }
  const double det = determinant(R);
  if (!(det >= rot3d_eps)) { // also rejects NaN
    message_printf(MessageLevel::Error, "ERROR: rot3d_angles: Det(R) = %lg is not positive\n", det);
    return -1;
  }
  // ROT is zeroed only after the determinant check passes, so a rejection by rot3d_isnotrot leaves
  // zeros in ROT while an earlier rejection leaves it untouched.
  ROT[0] = ROT[1] = ROT[2] = 0.0;
  // Scale to unit determinant, so that a uniformly scaled rotation is accepted.
  rot3d_mat_scale(R, 1.0 / std::cbrt(det));

  if (rot3d_isnotrot(R)) {
    message_printf(MessageLevel::Error, "ERROR: rot3d_angles: R is not a rotation matrix\n");
    return -1;
  }

  // rot1; when |R02| = 1 (rot2 = -+pi/2) rot1 takes rot1 + rot3 and rot3 becomes 0.
  double rot1;
  // In the usual case R12 = s1 c2 and R22 = c1 c2. For example, rot1 = 0.3 and rot2 = 0.2 give
  // atan2 of them = 0.3.
  if (1.0 - std::fabs(R[0][2]) > rot3d_eps)
    rot1 = std::atan2(R[1][2], R[2][2]);
  else if (R[0][2] >= 0.0)
    rot1 = std::atan2(-R[1][0], -R[2][0]);
  else
    rot1 = std::atan2(R[1][0], R[2][0]);
  const double c1 = std::cos(rot1), s1 = std::sin(rot1);
  rot1 = normalize_angle(rot1);

  double rot2;
  // Dividing by the larger of s1 and c1 recovers c2, either from R12 or from R22. Rot1 = 0 has s1
  // = 0 and takes the c1 branch.
  if (std::fabs(s1) > rot3d_eps)
    rot2 = std::atan2(-R[0][2], R[1][2] / s1);
  else
    rot2 = std::atan2(-R[0][2], R[2][2] / c1);
  rot2 = normalize_angle(rot2);
  const double c2 = std::cos(rot2);

  double rot3;
  // When c2 is near 0, R00 and R01 carry no angle. Then s1 R11 + c1 R21 reduces to s2 s3 and s1
  // R10 + c1 R20 to s2 c3, and dividing by -R02 = s2 yields s3 and c3.
  if (std::fabs(c2) > rot3d_eps)
    rot3 = std::atan2(R[0][1] / c2, R[0][0] / c2);
  else
    rot3 = std::atan2(-(s1 * R[1][1] + c1 * R[2][1]) / R[0][2],
                      -(s1 * R[1][0] + c1 * R[2][0]) / R[0][2]);
  rot3 = normalize_angle(rot3);

  ROT[0] = rot1;
  ROT[1] = rot2;
  ROT[2] = rot3;
  return 0;
}

const char* rot3d_version() {
  return "rot3d : V1.02 2026-12-16";
}
