// rot3d: the three detector rotations and the 3 x 3 rotation matrix they
// define, in both directions, with small helpers on 3 x 3 matrices.
//
// Matrices are row-major, R[i][j] with i the row. Angles are in radians:
// ROT[0..2] = rot1, rot2, rot3. With c_k = cos(rot_k), s_k = sin(rot_k):
//
//   R = | c2*c3                 c2*s3                 -s2   |
//       | s1*s2*c3 - c1*s3      c1*c3 + s1*s2*s3      s1*c2 |
//       | c1*s2*c3 + s1*s3      c1*s2*s3 - s1*c3      c1*c2 |
//
// Routines return 0 on success and -1 on failure; a null argument is
// reported on standard error.
#pragma once

#include <numbers>

constexpr double rot3d_eps = 1e-10;
constexpr double rot3d_pi = std::numbers::pi;

// R from the rotations ROT.
int rot3d_matrix(const double* ROT, double R[3][3]);
// Transpose of rot3d_matrix (the inverse rotation).
int rot3d_inverse_matrix(const double* ROT, double R[3][3]);
// The rotations of R, each in (-pi, pi]. R is first scaled in place to unit
// determinant; a matrix whose determinant is not positive or which is not a
// rotation after the scaling is rejected with a message.
int rot3d_angles(double* ROT, double R[3][3]);
// Determinant of A (expansion along row 0); 0 for null.
double rot3d_determinante(const double A[3][3]);
// 0 if R is a rotation within rot3d_eps, 1 if not, -1 for null.
int rot3d_isnotrot(const double R[3][3]);
// Multiplies every element of A by scale (nothing when scale is exactly 1).
int rot3d_mat_scale(double A[3][3], double scale);
// Transposes A in place.
int rot3d_mat_transpose(double A[3][3]);

const char* rot3d_version();
