// sx: geometry record of a detector image, its listing, parsing and
// transformation into another raster orientation (see sx.hpp).
#include "sx.hpp"

#include "numio.hpp"
#include "r2t.hpp"
#include "raster.hpp"
#include "rot3d.hpp"
#include "tilt3d.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Debug bit mask read by every sx routine and set only through sx_debug_set. As an atomic it can
// be read and written from different threads without a data race.
std::atomic<int> SxDebug{0};
// Holds the SX_LEVEL bits of the debug mask shifted down by one; sx_level returns it.
std::atomic<int> SxLevel{0};

const char* marker(int set) {
  return set ? "X" : " ";
}

void print_field(FILE* out, const char* format, const SXL& v) {
  std::fprintf(out, format, marker(v.I), v.V);
}
void print_field(FILE* out, const char* format, const SXD& v) {
  std::fprintf(out, format, marker(v.I), v.V);
}
// Prints the angle twice, in radians and converted to degrees with rad2deg.
void print_angle(FILE* out, const char* format, const SXD& v) {
  std::fprintf(out, format, marker(v.I), v.V, v.V * rad2deg);
}

// Each value is followed by a space, and unset ones print as "-". is_skip_entry accepts "-", so a
// printed line can be split and read back by sx_rd_params.
void print_value(FILE* out, const SXI& v) {
  if (v.I)
    std::fprintf(out, "%d ", v.V);
  else
    std::fputs("- ", out);
}
void print_value(FILE* out, const SXL& v) {
  if (v.I)
    std::fprintf(out, "%ld ", v.V);
  else
    std::fputs("- ", out);
}
void print_value(FILE* out, const SXD& v) {
  if (v.I)
    std::fprintf(out, "%lg ", v.V);
  else
    std::fputs("- ", out);
}

using Matrix3 = double[3][3];

// Orientation numbers of a geometry record: 1 ... 16, the beam axis in third place.
constexpr long MaxOrientation = 16;

// The orientation number ori stands for (0 counts as 1, -n is the inverse of
// n); 0 when it is no orientation number of a geometry record.
long orientation_number(long ori) {
  // Example: -n maps to raster_inversion(n), and 17 maps to 0. The callers reject 0 as
  // SX_INVALID_ORIENTATION.
  if (ori == 0) return 1;
  if (ori < -MaxOrientation || ori > MaxOrientation) return 0;
  return ori > 0 ? ori : raster_inversion(-ori);
}

// Writes to stdout only; it is used for debug output.
void print_matrix(const char* label, const Matrix3& M) {
  std::printf("  %s\n", label);
  for (const auto& row : M)
    std::printf("    %14lg %14lg %14lg\n", row[0], row[1], row[2]);
}

void print_angles(const char* label, const double a[3]) {
  std::printf("  %s = (%lg, %lg, %lg) rad\n", label, a[0], a[1], a[2]);
}

// Replaces the components of angles whose value is given in the record.
void take_given(double angles[3], const SXD& v1, const SXD& v2, const SXD& v3) {
  if (v1.I) angles[0] = v1.V;
  if (v2.I) angles[1] = v2.V;
  if (v3.I) angles[2] = v3.V;
}

// The detector rotation matrix R of inp: given rotations take precedence over
// given tilts, given tilts over zero rotations. Sets RotI when a rotation or
// tilt was given. Returns an sx error value.
int detector_rotation(const SXParams& inp, Matrix3& R, int& RotI) {
  // Order: R is built from the rotation values, tilts are derived from it, and given tilts replace
  // them before R is rebuilt. Rotation angles are then read back and given rotations replace them.
  // Since the rotations are applied last, a given rot1 overrides whatever a given tilt1 implied.
  // Unset fields take part with their stored values, 0 after sx_init_params.
  double Angle[3] = {inp.rot1.V, inp.rot2.V, inp.rot3.V};
  if (rot3d_matrix(Angle, R)) return SX_MATRIX_CALCULATION_ERROR;

  double Tilt[3];
  if (tilt3d_angles(Tilt, R)) return SX_ANGLE_CALCULATION_ERROR;
  take_given(Tilt, inp.tilt1, inp.tilt2, inp.tilt3);
  if (tilt3d_matrix(Tilt, R)) return SX_MATRIX_CALCULATION_ERROR;
  const int TiltI = inp.tilt1.I || inp.tilt2.I || inp.tilt3.I;

  // rot3d_angles rescales R in place to unit determinant before the final rebuild from Angle
  // overwrites it.
  if (rot3d_angles(Angle, R)) return SX_ANGLE_CALCULATION_ERROR;
  take_given(Angle, inp.rot1, inp.rot2, inp.rot3);
  if (rot3d_matrix(Angle, R)) return SX_MATRIX_CALCULATION_ERROR;

  RotI = TiltI || inp.rot1.I || inp.rot2.I || inp.rot3.I;
  if (SxDebug & SX_SHOWTEMP) {
    print_angles("Tilt", Tilt);
    print_angles("Angle", Angle);
    print_matrix("R", R);
    std::printf("  RotI = %d\n", RotI);
  }
  return SX_SUCCESS;
}

// Completes the beam centre and PONI of inp (projection 1 through R,
// projection 2 by taking the other's values). Returns an sx error value.
int complete_input(SXParams& inp, const Matrix3& R, int rot, int& RotI) {
  // Projection 1 fills unset beam values from the PONI through R first, then unset PONI values
  // from the beam values. The second step reads the beam values computed by the first.
  if (inp.pro.V == 1) {
    if (!inp.bdis.I && r2t_bdis(&inp.bdis.V, inp.dis.V, R))
      return SX_BEAMDISTANCE_CALCULATION_ERROR;
    if (!inp.bcen1.I && r2t_bcen1(&inp.bcen1.V, inp.pix1.V, inp.cen1.V, inp.dis.V, R))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    if (!inp.bcen2.I && r2t_bcen2(&inp.bcen2.V, inp.pix2.V, inp.cen2.V, inp.dis.V, R))
      return SX_BEAMCENTER_CALCULATION_ERROR;

    if (rot && inp.bdis.I) RotI = 1;
    if (!inp.dis.I) {
      if (r2t_dis(&inp.dis.V, inp.bdis.V, R)) return SX_DISTANCE_CALCULATION_ERROR;
      inp.dis.I = RotI && inp.bdis.I;
    }
    if (rot && inp.bcen1.I && inp.pix1.I && (inp.bdis.I || inp.dis.I)) RotI = 1;
    if (!inp.cen1.I) {
      if (r2t_cen1(&inp.cen1.V, inp.pix1.V, inp.bcen1.V, inp.bdis.V, R))
        return SX_CENTER_CALCULATION_ERROR;
      inp.cen1.I = RotI && inp.bcen1.I && inp.pix1.I && inp.bdis.I;
    }
    if (rot && inp.bcen2.I && inp.pix2.I && (inp.bdis.I || inp.dis.I)) RotI = 1;
    if (!inp.cen2.I) {
      if (r2t_cen2(&inp.cen2.V, inp.pix2.V, inp.bcen2.V, inp.bdis.V, R))
        return SX_CENTER_CALCULATION_ERROR;
      inp.cen2.I = RotI && inp.bcen2.I && inp.pix2.I && inp.bdis.I;
    }
  } else {
    // Projection 2 treats beam centre and PONI as equal. Missing beam values take the PONI values
    // without changing their flags, then missing PONI values copy the beam fields whole, flags
    // included.
    if (!inp.bcen1.I) inp.bcen1.V = inp.cen1.V;
    if (!inp.bcen2.I) inp.bcen2.V = inp.cen2.V;
    if (!inp.bdis.I) inp.bdis.V = inp.dis.V;
    if (!inp.dis.I) inp.dis = inp.bdis;
    if (!inp.cen1.I) inp.cen1 = inp.bcen1;
    if (!inp.cen2.I) inp.cen2 = inp.bcen2;
  }
  return SX_SUCCESS;
}

// Reverses array axis k (1 or 2) of outp: the offset follows a given raster
// region, the PONI is mirrored. Returns an sx error value.
int reverse_axis(SXD& out_off, SXD& out_cen, const SXD& in_ras, const SXD& in_bis, long in_dim,
                 const SXD& in_off, const SXD& in_cen) {
  if (in_ras.I) {
    // Example: ras 1024, bis 2, dim 512, off 0 gives off = 512 - 512 = 0. A binning size of 0
    // makes the quotient infinite or NaN and is rejected.
    const double off = in_ras.V / in_bis.V - (static_cast<double>(in_dim) + in_off.V);
    if (!std::isfinite(off)) return SX_CENTER_CALCULATION_ERROR; // binning size 0
    out_off = {off, 1};
  }
  // The PONI is mirrored within the raster: off 0, dim 512 and cen 100 give 412. Without a raster
  // region, out_off keeps the offset copied from inp.
  out_cen.V = out_off.V + in_off.V + static_cast<double>(in_dim) - in_cen.V;
  out_cen.I = in_cen.I;
  return SX_SUCCESS;
}

// Only per-axis fields are swapped. Rotations and tilts are rebuilt from TRT afterwards, and beam
// values by output_beam_centre.
void exchange_axes(SXParams& p) {
  std::swap(p.axis1, p.axis2);
  std::swap(p.dim1, p.dim2);
  std::swap(p.off1, p.off2);
  std::swap(p.cen1, p.cen2);
  std::swap(p.bis1, p.bis2);
  std::swap(p.pix1, p.pix2);
  std::swap(p.ras1, p.ras2);
}

// TRT = T R Tinv for the transform orientation t (three axes, row-major).
int rotation_in_new_orientation(long t, const Matrix3& R, Matrix3& TRT) {
  long order[4], inverse[4];
  if (!raster_number2order(order, 4, 3, t)) return SX_ORDER_CALCULATION_ERROR;
  if (!raster_order_inversion(inverse, 4, order)) return SX_ORDER_CALCULATION_ERROR;
  double T[9], Tinv[9], RT[9];
  if (!raster_order2matrix(T, 9, order) || !raster_order2matrix(Tinv, 9, inverse))
    return SX_MATRIX_CALCULATION_ERROR;
  // With the index rule of the matrix product on row-major arrays,
  // product(A, B) is B.A: RT = T.R, then TRT = RT.Tinv.
  if (!raster_matrix_product(RT, 9, &R[0][0], T, 3, 3, 3) ||
      !raster_matrix_product(&TRT[0][0], 9, Tinv, RT, 3, 3, 3))
    return SX_MATRIX_CALCULATION_ERROR;
  return SX_SUCCESS;
}

// Beam distance and beam centre of outp in its orientation, rotation TRT.
int output_beam_centre(SXParams& outp, const Matrix3& TRT, int RotI) {
  // Beam fields are recomputed in the new orientation. Each flag is set only when RotI and the
  // flags of the values it came from are all set.
  if (outp.pro.V == 1) {
    if (r2t_bdis(&outp.bdis.V, outp.dis.V, TRT)) return SX_BEAMDISTANCE_CALCULATION_ERROR;
    outp.bdis.I = RotI && outp.dis.I;
    if (r2t_bcen1(&outp.bcen1.V, outp.pix1.V, outp.cen1.V, outp.dis.V, TRT))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    outp.bcen1.I = RotI && outp.cen1.I && outp.pix1.I;
    if (r2t_bcen2(&outp.bcen2.V, outp.pix2.V, outp.cen2.V, outp.dis.V, TRT))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    outp.bcen2.I = RotI && outp.cen2.I && outp.pix2.I;
  } else {
    outp.bdis = {outp.dis.V, RotI && outp.dis.I};
    outp.bcen1 = {outp.cen1.V, RotI && outp.cen1.I};
    outp.bcen2 = {outp.cen2.V, RotI && outp.cen2.I};
  }
  return SX_SUCCESS;
}

// The transform of sx_tf_params into outp; returns an sx error value.
int transform_params(SXParams& outp, const SXParams* params_in, long ori, int rot) {
  // Works on a copy, so the defaults for zero pro, axis and ori never reach the caller's record.
  SXParams inp = *params_in;
  if (inp.pro.V == 0) inp.pro.V = 1;
  if (inp.axis1.V == 0) inp.axis1.V = 1;
  if (inp.axis2.V == 0) inp.axis2.V = 1;
  inp.ori.V = orientation_number(inp.ori.V);
  if (SxDebug & SX_SHOWDATA) {
    std::printf("  Input parameters\n");
    sx_pr_params(stdout, &inp);
  }

  if (inp.pro.V != 1 && inp.pro.V != 2) return SX_INVALID_PROJECTION;
  if (inp.ori.V < 1 || inp.ori.V > MaxOrientation) return SX_INVALID_ORIENTATION;
  for (int axis : {inp.axis1.V, inp.axis2.V})
    if (axis < 1 || axis > 3) return SX_INVALID_AXISTYPE;
  // An ori of 0 keeps the input orientation.
  const long o_out = ori != 0 ? orientation_number(ori) : inp.ori.V;
  if (o_out < 1 || o_out > MaxOrientation) return SX_INVALID_ORIENTATION;
  if (SxDebug & SX_SHOWDATA) std::printf("  Output orientation = %ld\n", o_out);

  Matrix3 R;
  int RotI = 0;
  if (int err = detector_rotation(inp, R, RotI)) return err;
  // When |R22| is at most SxEps, completion is skipped and the beam and PONI fields keep their
  // given or default values.
  if (std::fabs(R[2][2]) > SxEps)
    if (int err = complete_input(inp, R, rot, RotI)) return err;
  if (SxDebug & SX_SHOWTEMP) {
    std::printf("  Completed input parameters\n");
    sx_pr_params(stdout, &inp);
  }

  outp = inp;
  outp.ori = {o_out, 1};

  // t maps the input orientation to the output one, and the bits of t - 1 choose the steps.
  // Example: t = 1 does nothing, t = 2 reverses axis 1, and t = 5 only exchanges the axes.
  // Reversals use inp's axis data and run before the exchange.
  const long t = raster_multiplication(o_out, raster_inversion(inp.ori.V));
  const long n = t - 1;
  if (SxDebug & SX_SHOWTEMP) std::printf("  Transform orientation = %ld\n", t);
  if (n & 1)
    if (int err =
            reverse_axis(outp.off1, outp.cen1, inp.ras1, inp.bis1, inp.dim1.V, inp.off1, inp.cen1))
      return err;
  if (n & 2)
    if (int err =
            reverse_axis(outp.off2, outp.cen2, inp.ras2, inp.bis2, inp.dim2.V, inp.off2, inp.cen2))
      return err;
  if (n & 4) exchange_axes(outp);

  Matrix3 TRT;
  if (int err = rotation_in_new_orientation(t, R, TRT)) return err;
  if (SxDebug & SX_SHOWTEMP) print_matrix("TRT", TRT);
  double TAngle[3], TTilt[3];
  // rot3d_angles rescales TRT in place, so tilt3d_angles and output_beam_centre read the
  // unit-determinant matrix.
  if (rot3d_angles(TAngle, TRT)) return SX_ANGLE_CALCULATION_ERROR;
  if (tilt3d_angles(TTilt, TRT)) return SX_ANGLE_CALCULATION_ERROR;
  // All six angles share one flag, so they count as given only when some rotation or tilt was
  // given, or when rot made a beam value count.
  outp.rot1 = {TAngle[0], RotI};
  outp.rot2 = {TAngle[1], RotI};
  outp.rot3 = {TAngle[2], RotI};
  outp.tilt1 = {TTilt[0], RotI};
  outp.tilt2 = {TTilt[1], RotI};
  outp.tilt3 = {TTilt[2], RotI};

  if (std::fabs(TRT[2][2]) > SxEps)
    if (int err = output_beam_centre(outp, TRT, RotI)) return err;
  if (SxDebug & SX_SHOWDATA) {
    std::printf("  Output parameters\n");
    sx_pr_params(stdout, &outp);
  }
  return SX_SUCCESS;
}

// ---- reading a record from texts ----

bool is_skip_entry(const char* text) {
  // These entries leave the field at the value set by sx_init_params.
  return !std::strcmp(text, "-") || !std::strcmp(text, ".") || !std::strcmp(text, "...");
}

bool equals_ignoring_case(const char* text, const char* word) {
  return std::strlen(text) == std::strlen(word) && !num_strncasecmp(text, word, std::strlen(word));
}

bool begins_ignoring_case(const char* text, const char* prefix) {
  return std::strlen(text) >= std::strlen(prefix) &&
         !num_strncasecmp(text, prefix, std::strlen(prefix));
}

// The whole text must be one expression: text after it is a scan error.
int check_tail(int err, const char* tail) {
  if (err) return err;
  return tail && *tail ? NumScanError : NumSuccess;
}

int read_value(const char* text, SXD& field) {
  const char* tail = nullptr;
  int err = NumSuccess;
  const double value = num_str2double(text, &tail, &err);
  if ((err = check_tail(err, tail))) return err;
  field = {value, 1};
  return NumSuccess;
}

int read_value(const char* text, SXL& field) {
  const char* tail = nullptr;
  int err = NumSuccess;
  const long value = num_str2long(text, &tail, &err);
  if ((err = check_tail(err, tail))) return err;
  field = {value, 1};
  return NumSuccess;
}

// Read as long, then range-checked, so "3000000000" gives NumIntegerOverflow where int has 32
// bits.
int read_value(const char* text, SXI& field) {
  SXL wide{};
  if (int err = read_value(text, wide)) return err;
  if (wide.V < INT_MIN || wide.V > INT_MAX) return NumIntegerOverflow;
  field = {static_cast<int>(wide.V), 1};
  return NumSuccess;
}

int read_projection(const char* text, SXI& field) {
  // Words like "normal", which begin with "no", give projection 1; "waxs", "sp" and "ewa..." give
  // 2. A plain number is stored unchecked and is rejected later by transform_params unless it is 1
  // or 2.
  if (equals_ignoring_case(text, "kelo") || begins_ignoring_case(text, "no")) {
    field = {1, 1};
    return NumSuccess;
  }
  if (equals_ignoring_case(text, "waxs") || equals_ignoring_case(text, "sp") ||
      begins_ignoring_case(text, "ewa")) {
    field = {2, 1};
    return NumSuccess;
  }
  return read_value(text, field);
}

int read_axis_type(const char* text, SXI& field) {
  // The position in names plus one is the axis type. A numeric fallback is range-checked only in
  // transform_params.
  static constexpr const char* names[] = {"distance", "angle", "numerator"};
  for (int type = 1; type <= 3; ++type)
    if (equals_ignoring_case(text, names[type - 1])) {
      field = {type, 1};
      return NumSuccess;
    }
  return read_value(text, field);
}

int read_orientation(const char* text, SXL& field) {
  const char* tail = nullptr;
  int err = 0;
  // The orientation is parsed for three axes, and a result of 0 counts as a scan error.
  const long ori = raster_str2number(3, text, &tail, &err);
  if (err) return err;
  if (ori == 0) return NumScanError;
  field = {ori, 1};
  return NumSuccess;
}

// Reads field number k (0-based, in the order of SXPARAMS) from text.
int read_field(SXParams& p, int k, const char* text) {
  // k follows the SXPARAMS order: 0 to 5 are the integer fields, 6 to 26 index the 21 doubles
  // below. Example: k = 26 reads doubles[20], tilt3.
  switch (k) {
  case 0:
    return read_projection(text, p.pro);
  case 1:
    return read_orientation(text, p.ori);
  case 2:
    return read_axis_type(text, p.axis1);
  case 3:
    return read_axis_type(text, p.axis2);
  case 4:
    return read_value(text, p.dim1);
  case 5:
    return read_value(text, p.dim2);
  default:
    break;
  }
  SXD* const doubles[] = {&p.off1, &p.off2,  &p.bis1,  &p.bis2, &p.ras1,  &p.ras2,  &p.pix1,
                          &p.pix2, &p.cen1,  &p.cen2,  &p.dis,  &p.rot1,  &p.rot2,  &p.rot3,
                          &p.wvl,  &p.bcen1, &p.bcen2, &p.bdis, &p.tilt1, &p.tilt2, &p.tilt3};
  return read_value(text, *doubles[k - 6]);
}

// 6 integer fields plus 21 double fields.
constexpr int SxFieldCount = 27;

// Checked product of the two output dimensions; false for negative sizes or overflow.
bool item_count(long dim1, long dim2, std::size_t& count) {
  // Example: dim1 = dim2 = 2^32 with a 64-bit size_t fails, because SIZE_MAX / 2^32 is below 2^32.
  // A zero dimension gives a count of 0.
  if (dim1 < 0 || dim2 < 0) return false;
  const auto d1 = static_cast<unsigned long>(dim1), d2 = static_cast<unsigned long>(dim2);
  if (d1 != 0 && d2 > static_cast<unsigned long>(SIZE_MAX) / d1) return false;
  count = d1 * d2;
  return true;
}

// Reorders the arrays of sx_tf_img from orientation ori_in into ori_out.
int reorder_arrays(const SXParams& outp, long ori_in, void* data_out, const void* data_in,
                   void* variance_out, const void* variance_in, std::size_t item_number,
                   std::size_t item_size) {
  long order_in[4], order_out[4], inverse_out[4], order_tf[4];
  if (!raster_number2order(order_in, 4, 3, ori_in)) return SX_INVALID_ORIENTATION;
  if (!raster_number2order(order_out, 4, 3, outp.ori.V)) return SX_INVALID_ORIENTATION;
  if (!raster_order_inversion(inverse_out, 4, order_out)) return SX_INVALID_ORIENTATION;
  // The stored array A_in satisfies normal = N(A_in, order_in); the result must
  // satisfy normal = N(A_out, order_out), i.e. A_out = N(A_in, order_in . order_out^-1)
  // with the composition rule y_j = x[a_j] of the order multiplication.
  if (!raster_order_multiplication(order_tf, 4, order_in, inverse_out))
    return SX_INVALID_ORIENTATION;

  std::size_t needed = 0;
  // Arrays are laid out in outp's dimensions. An exchange swaps them but keeps the product, which
  // item_number must reach.
  if (!item_count(outp.dim1.V, outp.dim2.V, needed) || item_number < needed)
    return SX_ARRAY_TOOSMALL;
  const long dims[4] = {3, outp.dim1.V, outp.dim2.V, 1};

  int raster_err = 0;
  // Each pair is reordered only when both of its pointers are non-null. A raster error code is
  // reported offset by SX_RASTER_ERROR.
  if (data_in && data_out &&
      raster_order_normalization(data_out, data_in, dims, order_tf, item_size, &raster_err))
    return SX_RASTER_ERROR + raster_err;
  if (variance_in && variance_out &&
      raster_order_normalization(variance_out, variance_in, dims, order_tf, item_size, &raster_err))
    return SX_RASTER_ERROR + raster_err;
  return SX_SUCCESS;
}

} // namespace

SXParams* sx_init_params(SXParams* params) {
  if (!params) return nullptr;
  *params = SXParams{}; // every value 0, every flag 0
  params->pro.V = 1;
  params->ori.V = 1;
  params->axis1.V = 1;
  params->axis2.V = 1;
  params->dim2.V = 1;
  params->bis1.V = 1.0;
  params->bis2.V = 1.0;
  params->pix1.V = 1.0;
  params->pix2.V = 1.0;
  params->dis.V = 1.0;
  params->wvl.V = 1.0;
  params->bdis.V = 1.0;
  return params;
}

SXParams* sx_init(SXParams* params) {
  return sx_init_params(params);
}

SXParams* sx_new(SXParams* params) {
  // A null argument allocates with nothrow. If that allocation fails, sx_init_params receives null
  // and returns null.
  if (!params) params = new (std::nothrow) SXParams;
  return sx_init_params(params);
}

// Returns null so callers can write p = sx_free(p). The pointer must come from sx_new's own
// allocation, or be null.
SXParams* sx_free(SXParams* params) {
  delete params;
  return nullptr;
}

SXParams* sx_cp_params(SXParams* params_out, const SXParams* params_in) {
  if (!params_out || !params_in) return nullptr;
  // Copying a record onto itself is skipped.
  if (params_out != params_in) *params_out = *params_in;
  return params_out;
}

int sx_pr_params(FILE* out, const SXParams* params) {
  if (!out || !params) return 0;
  const SXParams& p = *params;
  std::fprintf(out, "  %s pro       = %10d : projection type (%d,%d)\n", marker(p.pro.I), p.pro.V,
               1, 2);
  print_field(out, "  %s ori       = %10ld : orientation number (1-16)\n", p.ori);
  std::fprintf(out, "  %s axis1     = %10d : type of axis 1 (%d,%d,%d)\n", marker(p.axis1.I),
               p.axis1.V, 1, 2, 3);
  std::fprintf(out, "  %s axis2     = %10d : type of axis 2 (%d,%d,%d)\n", marker(p.axis2.I),
               p.axis2.V, 1, 2, 3);
  print_field(out, "  %s dim1      = %10ld : dimension 1 of 2d array\n", p.dim1);
  print_field(out, "  %s dim2      = %10ld : dimension 2 of 2d array\n", p.dim2);
  print_field(out, "  %s off1      = %10lg : offset 1 of array coordinates\n", p.off1);
  print_field(out, "  %s off2      = %10lg : offset 2 of array coordinates\n", p.off2);
  print_field(out, "  %s bis1      = %10lg : binning size 1\n", p.bis1);
  print_field(out, "  %s bis2      = %10lg : binning size 2\n", p.bis2);
  print_field(out, "  %s ras1      = %10lg : raster region of axis 1\n", p.ras1);
  print_field(out, "  %s ras2      = %10lg : raster region of axis 2\n", p.ras2);
  print_field(out, "  %s pix1      = %10lg : pixel size 1 [m]\n", p.pix1);
  print_field(out, "  %s pix2      = %10lg : pixel size 2 [m]\n", p.pix2);
  print_field(out, "  %s cen1      = %10lg : PONI 1 (point of normal incidence)\n", p.cen1);
  print_field(out, "  %s cen2      = %10lg : PONI 2 (point of normal incidence)\n", p.cen2);
  print_field(out, "  %s dis       = %10lg : distance sample-PONI [m]\n", p.dis);
  print_angle(out, "  %s rot1      = %10lg : detector rotation 1 [rad] (%10lg deg)\n", p.rot1);
  print_angle(out, "  %s rot2      = %10lg : detector rotation 2 [rad] (%10lg deg)\n", p.rot2);
  print_angle(out, "  %s rot3      = %10lg : detector rotation 3 [rad] (%10lg deg)\n", p.rot3);
  print_field(out, "  %s wvl       = %10lg : wavelength [m]\n", p.wvl);
  print_field(out, "  %s bcen1     = %10lg : beam center 1\n", p.bcen1);
  print_field(out, "  %s bcen2     = %10lg : beam center 2\n", p.bcen2);
  print_field(out, "  %s bdis      = %10lg : distance sample-bcen [m]\n", p.bdis);
  print_angle(out, "  %s tilt1      = %10lg : detector tilt 1 [rad] (%10lg deg)\n", p.tilt1);
  print_angle(out, "  %s tilt2      = %10lg : detector tilt 2 [rad] (%10lg deg)\n", p.tilt2);
  print_angle(out, "  %s tilt3      = %10lg : detector tilt 3 [rad] (%10lg deg)\n", p.tilt3);
  return 0;
}

int sx_pr_params_line(FILE* out, const SXParams* params, int head) {
  if (!out || !params) return 0;
  // With head > 0 the SXPARAMS header line comes first. The value line gets no newline at its end.
  if (head > 0) std::fprintf(out, "%s\n", SXPARAMS);
  const SXParams& p = *params;
  print_value(out, p.pro);
  print_value(out, p.ori);
  print_value(out, p.axis1);
  print_value(out, p.axis2);
  print_value(out, p.dim1);
  print_value(out, p.dim2);
  for (const SXD* v : {&p.off1, &p.off2,  &p.bis1,  &p.bis2, &p.ras1,  &p.ras2,  &p.pix1,
                       &p.pix2, &p.cen1,  &p.cen2,  &p.dis,  &p.rot1,  &p.rot2,  &p.rot3,
                       &p.wvl,  &p.bcen1, &p.bcen2, &p.bdis, &p.tilt1, &p.tilt2, &p.tilt3})
    print_value(out, *v);
  return 0;
}

SXParams* sx_rd_params(SXParams* params_out, char** argv, int* perrval) {
  // allocated owns a record created here, so any return with an error frees it; release hands it
  // to the caller on success. A record passed in is reset to the defaults before reading. Reading
  // stops at the first null entry, after 27 entries, or at the first error.
  SXParamsPtr allocated;
  if (!params_out) allocated.reset(sx_new(nullptr));
  SXParams* params = params_out ? sx_new(params_out) : allocated.get();
  int err = params ? SX_SUCCESS : SX_MEMORY_ALLOCATION_ERROR;
  for (int k = 0; !err && argv && k < SxFieldCount && argv[k]; ++k)
    if (!is_skip_entry(argv[k])) err = read_field(*params, k, argv[k]);
  if (perrval) *perrval = err;
  if (err) return nullptr;
  allocated.release();
  return params;
}

SXParams* sx_tf_params(SXParams* params_out, const SXParams* params_in, long ori, int rot,
                       int* perrval) {
  if (SxDebug & SX_DEBUG) std::printf("sx_tf_params BEGIN\n");
  int err = SX_NULL_POINTER;
  SXParamsPtr allocated;
  SXParams* outp = params_out;
  if (params_in) {
    // The result goes to a local first, so params_out stays untouched on error and may be the same
    // record as params_in.
    SXParams result;
    err = transform_params(result, params_in, ori, rot);
    if (!err && !outp) {
      allocated.reset(sx_new(nullptr));
      outp = allocated.get();
      if (!outp) err = SX_MEMORY_ALLOCATION_ERROR;
    }
    if (!err) *outp = result;
  }
  if (perrval) *perrval = err;
  if (err) {
    if (SxDebug & SX_DEBUG) std::printf("sx_tf_params END (error=%d)\n", err);
    return nullptr;
  }
  if (SxDebug & SX_DEBUG) std::printf("sx_tf_params END\n");
  allocated.release();
  return outp;
}

int sx_tf_img(SXParams* params_out, void* data_out, void* variance_out, std::size_t item_number,
              const SXParams* params_in, const void* data_in, const void* variance_in,
              std::size_t item_size, long ori, int rot, int* perrval) {
  if (SxDebug & SX_DEBUG) std::printf("sx_tf_img BEGIN\n");
  int err = SX_SUCCESS;
  if (!params_out) {
    err = SX_NULL_POINTER;
  } else if (!params_in) {
    err = SX_COPY_ERROR; // nothing to copy the input from
  } else {
    // The copy keeps the input orientation available after sx_tf_params has overwritten
    // params_out.
    const SXParams input = *params_in; // params_out may be params_in
    // sx_tf_params writes the error value into err. The arrays are reordered only after a
    // successful transform.
    const bool transformed = sx_tf_params(params_out, &input, ori, rot, &err) != nullptr;
    const bool has_arrays = (data_in && data_out) || (variance_in && variance_out);
    if (transformed && has_arrays)
      err = reorder_arrays(*params_out, input.ori.V, data_out, data_in, variance_out, variance_in,
                           item_number, item_size);
  }
  if (perrval) *perrval = err;
  if (SxDebug & SX_DEBUG) std::printf("sx_tf_img END (error=%d)\n", err);
  return err ? -1 : 0;
}

char* sx_errval2str(char* buffer, std::size_t buflen, int errval) {
  // An unknown errval gives "error value". The text is cut to buflen - 1 characters, so buflen 5
  // turns "success" into "succe".
  if (!buffer || buflen == 0) return nullptr;
  static constexpr const char* texts[] = {
      "success",
      "NULL pointer",
      "invalid projection",
      "invalid orientation",
      "invalid axis type",
      "memory allocation error",
      "order calculation error",
      "matrix calculation error",
      "angle calculation error",
      "beam center calculation error",
      "beam distance calculation error",
      "center calculation error",
      "distance calculation error",
      "copying error",
      "array size too small",
      "raster error",
  };
  constexpr int count = static_cast<int>(std::size(texts));
  const char* text = errval >= 0 && errval < count ? texts[errval] : "error value";
  const std::size_t length = std::min(std::strlen(text), buflen - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

int sx_debug() {
  return SxDebug;
}
int sx_level() {
  return SxLevel;
}

int fprint_debug(FILE* out) {
  if (!out) return 0;
  std::fprintf(out, "debug      = 0x%x\n", SxDebug.load());
  std::fprintf(out, "verbose    = %d\n", SxDebug & SX_VERBOSE ? 1 : 0);
  std::fprintf(out, "level      = %d\n", SxLevel.load());
  std::fprintf(out, "showdata   = %d\n", SxDebug & SX_SHOWDATA ? 1 : 0);
  std::fprintf(out, "showtemp   = %d\n", SxDebug & SX_SHOWTEMP ? 1 : 0);
  std::fprintf(out, "sxdebug    = %d\n", SxDebug & SX_DEBUG ? 1 : 0);
  std::fprintf(out, "sxraster   = %d\n", SxDebug & SX_RASTER_DEBUG ? 1 : 0);
  return 0;
}

int sx_debug_set(int debug) {
  SxDebug = debug;
  // Besides storing the mask, this updates the level and the raster debug switch. With SX_DEBUG
  // set it prints all settings.
  SxLevel = (debug & SX_LEVEL) >> 1;
  raster_debug(debug & SX_RASTER_DEBUG ? 1 : 0);
  if (SxDebug & SX_DEBUG) fprint_debug(stdout);
  return 0;
}

const char* sx_usage2str() {
  // Built once on the first call; the returned pointer stays valid for the rest of the program.
  static const std::string text = [] {
    char buffer[SXBUFLEN];
    std::snprintf(buffer, sizeof buffer,
                  "verbose:0x%x,level:0x%x,showdata:0x%x,showtemp:0x%x,sxdebug:0x%x,sxraster:0x%x",
                  SX_VERBOSE, SX_LEVEL, SX_SHOWDATA, SX_SHOWTEMP, SX_DEBUG, SX_RASTER_DEBUG);
    return std::string(buffer);
  }();
  return text.c_str();
}

const char* sx_version() {
  return "sx : V1.09 2026-12-16";
}
