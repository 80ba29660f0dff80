// tilt3d: detector tilts <-> rotation matrix (see tilt3d.hpp for the matrix).
#include "tilt3d.hpp"
#include "message.hpp"

#include "mat3.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Brings an angle into (-pi, pi]; an angle within eps of -pi becomes +pi.
double normalize_angle(double x) {
  if (std::fabs(x + tilt3d_pi) < tilt3d_eps) x = -tilt3d_pi;
  if (x > tilt3d_pi) x -= 2.0 * tilt3d_pi;
  if (x <= -tilt3d_pi) x += 2.0 * tilt3d_pi;
  return x;
}

using mat3::determinant;
using mat3::transpose;

// The tilt angle b for the tilt-axis direction a (a = tilt1 + pi/2).
double tilt_angle(double a, const double R[3][3]) {
  const double c = std::cos(a), s = std::sin(a);
  const double b = std::fabs(s) > tilt3d_eps ? std::atan2(-R[0][2] / s, R[2][2])
                                             : std::atan2(R[1][2] / c, R[2][2]);
  return normalize_angle(b);
}

} // namespace

int tilt3d_matrix(const double* TILT, double R[3][3]) {
  if (!TILT || !R) {
    message_printf(MessageLevel::Error, "ERROR: tilt3d_matrix: NULL pointer\n");
    return -1;
  }
  const double a = TILT[0] + tilt3d_pi / 2.0;
  const double b = TILT[1];
  const double g = a + TILT[2];
  const double ca = std::cos(a), sa = std::sin(a);
  const double cb = std::cos(b), sb = std::sin(b);
  const double cg = std::cos(g), sg = std::sin(g);

  R[0][0] = ca * cg + sa * cb * sg;
  R[0][1] = -cb * sa * cg + ca * sg;
  R[0][2] = -sb * sa;
  R[1][0] = sa * cg - ca * cb * sg;
  R[1][1] = ca * cb * cg + sa * sg;
  R[1][2] = ca * sb;
  R[2][0] = sb * sg;
  R[2][1] = -sb * cg;
  R[2][2] = cb;
  return 0;
}

int tilt3d_inverse_matrix(const double* TILT, double R[3][3]) {
  if (tilt3d_matrix(TILT, R)) return -1;
  transpose(R);
  return 0;
}

double tilt3d_determinante(const double A[3][3]) {
  if (!A) {
    message_printf(MessageLevel::Error, "ERROR: tilt3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return determinant(A);
}

int tilt3d_isnottilt(const double R[3][3]) {
  if (!R) {
    message_printf(MessageLevel::Error, "ERROR:  tilt3d_isnottilt: NULL pointer\n");
    return -1;
  }
  return mat3::is_not_rotation(R, tilt3d_eps);
}

int tilt3d_mat_scale(double A[3][3], double scale) {
  if (!A) {
    message_printf(MessageLevel::Error, "ERROR: tilt3d_mat_scale: NULL pointer\n");
    return -1;
  }
  if (scale != 1.0) mat3::scale(A, scale);
  return 0;
}

int tilt3d_mat_transpose(double A[3][3]) {
  if (!A) return -1;
  transpose(A);
  return 0;
}

int tilt3d_angles(double* TILT, double R[3][3]) {
  if (!TILT || !R) {
    message_printf(MessageLevel::Error, "ERROR: tilt3d_angles: NULL pointer\n");
    return -1;
  }
  const double det = determinant(R);
  if (!(det >= tilt3d_eps)) { // also rejects NaN
    message_printf(MessageLevel::Error, "ERROR: tilt3d_angles: Det(R) = %lg is not positive\n",
                   det);
    return -1;
  }
  TILT[0] = -tilt3d_pi / 2.0;
  TILT[1] = TILT[2] = 0.0;
  // Scale to unit determinant, so that a uniformly scaled rotation is accepted.
  tilt3d_mat_scale(R, 1.0 / std::cbrt(det));

  if (tilt3d_isnottilt(R)) {
    message_printf(MessageLevel::Error, "ERROR: tilt3d_angles: R is not a rotation matrix\n");
    return -1;
  }

  // a = tilt1 + pi/2, the direction of the tilt axis.
  double a;
  if (1.0 - std::fabs(R[2][2]) > tilt3d_eps)
    a = std::atan2(-R[0][2], R[1][2]);
  else if (R[2][2] > 0.0)
    a = 0.0; // no tilt: the axis is arbitrary
  else if (R[1][0] >= 0.0)
    a = std::atan2(R[1][0], R[0][0]) / 2.0; // tilted by pi: split a + g evenly
  else
    a = (std::atan2(R[1][0], R[0][0]) + 2.0 * tilt3d_pi) / 2.0;
  a = normalize_angle(a);

  // The tilt angle b is kept non-negative by turning the axis by pi. Turning
  // flips the sign of b, so the second pass always ends the loop; the bound
  // only guards against rounding.
  double b = tilt_angle(a, R);
  for (int turn = 0; turn < 4 && b <= -tilt3d_eps; ++turn) {
    a += tilt3d_pi;
    if (a > tilt3d_pi) a -= 2.0 * tilt3d_pi;
    b = tilt_angle(a, R);
  }
  if (b < 0.0) b = 0.0;

  // tilt3, the rotation within the detector plane (g - a).
  double t3;
  const double sb = std::sin(b);
  if (std::fabs(sb) > tilt3d_eps)
    t3 = std::atan2(R[2][0] / sb, -R[2][1] / sb) - a;
  else if (R[2][2] > 0.0)
    t3 = std::atan2(R[0][1], R[1][1]);
  else
    t3 = std::atan2(R[1][0], R[0][0]) - 2.0 * a;
  t3 = normalize_angle(t3);

  double t1 = a - tilt3d_pi / 2.0;
  if (t1 > tilt3d_pi) t1 -= 2.0 * tilt3d_pi;
  if (t1 <= -tilt3d_pi) t1 += 2.0 * tilt3d_pi;

  TILT[0] = t1;
  TILT[1] = b;
  TILT[2] = t3;
  return 0;
}

const char* tilt3d_version() {
  return "tilt3d : V1.11 2026-12-16";
}
