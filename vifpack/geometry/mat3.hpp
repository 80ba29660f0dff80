// mat3: small helpers on 3 x 3 matrices (row-major double[3][3]) shared by
// the detector rotation and tilt modules.
#pragma once

#include <cmath>

namespace mat3 {

inline double determinant(const double A[3][3]) {
  return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
         A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
         A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
}

inline void transpose(double A[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const double t = A[i][j];
      A[i][j] = A[j][i];
      A[j][i] = t;
    }
}

inline void scale(double A[3][3], double factor) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      A[i][j] *= factor;
}

// 1 unless the determinant and every row length are 1 within eps. Written so
// that a NaN anywhere counts as "not a rotation".
inline int is_not_rotation(const double R[3][3], double eps) {
  if (!(std::fabs(determinant(R) - 1.0) <= eps)) return 1;
  for (int i = 0; i < 3; ++i) {
    const double length2 = R[i][0] * R[i][0] + R[i][1] * R[i][1] + R[i][2] * R[i][2];
    if (!(std::fabs(length2 - 1.0) <= eps)) return 1;
  }
  return 0;
}

} // namespace mat3
