// tilt3d: an equivalent description of the detector rotation matrix by three
// tilt angles, in both directions, with small helpers on 3 x 3 matrices.
//
// Matrices are row-major, R[i][j] with i the row. Angles are in radians:
// TILT[0..2] = tilt1, tilt2, tilt3. With a = tilt1 + pi/2, b = tilt2 and
// g = a + tilt3:
//
//   R[0] = ( cos a cos g + sin a cos b sin g, -cos b sin a cos g + cos a sin g, -sin b sin a )
//   R[1] = ( sin a cos g - cos a cos b sin g,  cos a cos b cos g + sin a sin g,  cos a sin b )
//   R[2] = ( sin b sin g,                     -sin b cos g,                      cos b       )
//
// tilt2 is the angle between the detector normal and the beam axis
// (R[2][2] = cos tilt2), tilt1 the direction of the tilt axis and tilt3 the
// rotation within the detector plane. The identity has the tilts (-pi/2, 0, 0).
//
// Routines return 0 on success and -1 on failure; a null argument is
// reported on standard error.
#pragma once

#include <numbers>

constexpr double tilt3d_eps = 1e-8;
constexpr double tilt3d_pi = std::numbers::pi;

// R from the tilts TILT.
int tilt3d_matrix(const double* TILT, double R[3][3]);
// Transpose of tilt3d_matrix (the inverse rotation).
int tilt3d_inverse_matrix(const double* TILT, double R[3][3]);
// The tilts of R: tilt1 and tilt3 in (-pi, pi], tilt2 in [0, pi]. R is first
// scaled in place to unit determinant; a matrix whose determinant is not
// positive or which is not a rotation after the scaling is rejected with a
// message.
int tilt3d_angles(double* TILT, double R[3][3]);
// Determinant of A (expansion along row 0); 0 for null.
double tilt3d_determinante(const double A[3][3]);
// 0 if R is a rotation within tilt3d_eps, 1 if not, -1 for null.
int tilt3d_isnottilt(const double R[3][3]);
// Multiplies every element of A by scale (nothing when scale is exactly 1).
int tilt3d_mat_scale(double A[3][3], double scale);
// Transposes A in place.
int tilt3d_mat_transpose(double A[3][3]);

const char* tilt3d_version();
