// r2t: PONI <-> beam centre conversions for a rotated detector (see r2t.hpp).
#include "r2t.hpp"
#include "message.hpp"

#include <cmath>
#include <cstdio>

namespace {

// True when |x| is too small to divide by; NaN counts as too small.
bool too_small(double x) {
  // NaN fails the >= test, so the negation reports it as too small. Every r2t routine therefore
  // refuses a NaN divisor as well as one below r2t_eps in size.
  return !(std::fabs(x) >= r2t_eps);
}

// Shared guard of the r2t routines. It logs the routine name and returns true when either the
// output pointer or R is null, so the caller returns -1 without writing anything.
bool null_arguments(const char* routine, const void* out, const double R[3][3]) {
  if (out && R) return false;
  message_printf(MessageLevel::Error, "ERROR: %s: NULL pointer\n", routine);
  return true;
}

// -det R, in the form used by the PONI conversions.
double minus_determinant(const double R[3][3]) {
  // The sum is expanded along the first column with the bracket signs reversed. For the identity
  // it gives -1, the negative of determinant below.
  return R[2][0] * (R[1][1] * R[0][2] - R[0][1] * R[1][2]) +
         R[1][0] * (R[0][1] * R[2][2] - R[2][1] * R[0][2]) +
         R[0][0] * (R[1][2] * R[2][1] - R[1][1] * R[2][2]);
}

double determinant(const double R[3][3]) {
  return R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
         R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
         R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
}

} // namespace

// Returns 0 after writing *bdis, or -1 with *bdis unwritten. In each r2t routine here, -1 comes
// only from a null pointer or a divisor too small to use.
int r2t_bdis(double* bdis, double dis, const double R[3][3]) {
  if (null_arguments("r2t_bdis", bdis, R)) return -1;
  // d is the minor of the upper-left 2x2 block. For the identity d = 1 and the bracketed terms
  // vanish, so bdis = dis * R22 = dis.
  const double d = R[0][0] * R[1][1] - R[1][0] * R[0][1];
  if (too_small(d)) return -1;
  *bdis = dis * (R[2][2] + ((R[1][0] * R[0][2] - R[0][0] * R[1][2]) * R[2][1] +
                            (R[0][1] * R[1][2] - R[0][2] * R[1][1]) * R[2][0]) /
                               d);
  return 0;
}

int r2t_bcen1(double* bcen1, double pix1, double cen1, double dis, const double R[3][3]) {
  if (null_arguments("r2t_bcen1", bcen1, R)) return -1;
  // This d has the opposite sign of the minor in r2t_bdis. For the identity d = -1 and the dis
  // term is 0, so bcen1 = (-cen1*pix1)/(-pix1) = cen1.
  const double d = R[1][0] * R[0][1] - R[1][1] * R[0][0];
  if (too_small(d) || too_small(pix1)) return -1;
  *bcen1 = (d * cen1 * pix1 + (R[1][0] * R[2][1] - R[2][0] * R[1][1]) * dis) / (d * pix1);
  return 0;
}

int r2t_bcen2(double* bcen2, double pix2, double cen2, double dis, const double R[3][3]) {
  if (null_arguments("r2t_bcen2", bcen2, R)) return -1;
  // Same construction as r2t_bcen2 for axis 2. For the identity d = -1 and bcen2 reduces to cen2.
  const double d = R[0][1] * R[1][0] - R[0][0] * R[1][1];
  if (too_small(d) || too_small(pix2)) return -1;
  *bcen2 = (d * cen2 * pix2 + (R[0][1] * R[2][0] - R[0][0] * R[2][1]) * dis) / (d * pix2);
  return 0;
}

int r2t_dis(double* dis, double bdis, const double R[3][3]) {
  if (null_arguments("r2t_dis", dis, R)) return -1;
  // For a proper rotation the determinant is 1, so dis = minor * bdis. For the identity, dis
  // equals bdis.
  const double d = determinant(R);
  if (too_small(d)) return -1;
  *dis = (R[1][1] * R[0][0] - R[1][0] * R[0][1]) * bdis / d;
  return 0;
}

int r2t_cen1(double* cen1, double pix1, double bcen1, double bdis, const double R[3][3]) {
  if (null_arguments("r2t_cen1", cen1, R)) return -1;
  // A rotation gives d = -1 here. For the identity the R20 R11 - R10 R21 term is 0, so cen1 =
  // bcen1, the reverse of r2t_bcen1.
  const double d = minus_determinant(R);
  if (too_small(d) || too_small(pix1)) return -1;
  *cen1 = (R[2][0] * R[1][1] - R[1][0] * R[2][1]) * bdis / (d * pix1) + bcen1;
  return 0;
}

int r2t_cen2(double* cen2, double pix2, double bcen2, double bdis, const double R[3][3]) {
  if (null_arguments("r2t_cen2", cen2, R)) return -1;
  const double d = minus_determinant(R);
  if (too_small(d) || too_small(pix2)) return -1;
  *cen2 = (R[2][1] * R[0][0] - R[2][0] * R[0][1]) * bdis / (d * pix2) + bcen2;
  return 0;
}

const char* r2t_version() {
  return "r2t : V1.01 2026-12-16";
}
