// keloaffine: affine transformation of float arrays. Every output pixel is
// sampled from the input at its back-transformed position.
//
// Coordinate systems: output index (i1, i2) of the output array, and input
// index (f1, f2) of the input array, both with pixel centres at integers. The
// matrix t (after inversion when isw <= 0) maps output index to input index:
//   f1 = t[0][0]*i1 + t[1][0]*i2 + t[2][0],  f2 = t[0][1]*i1 + t[1][1]*i2 + t[2][1]
// evaluated in double and rounded to float.
//
// Speed: the row terms t[1][k]*i2 are formed once per row. Interior pixels
// whose four neighbours lie inside and are no dummies take an inlined
// straight-line bilinear path; every other pixel (borders, dummies,
// positions on the grid) goes through the general interpolation kernel.
// Both evaluate the same float/double operations in the same order, so the
// result is the one of the per-pixel formulas bit for bit.
#include "keloaffine.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using ipol_kernel::Dummies;

constexpr const char* kModule = "KeloRoutine";

// Everything a row of the transformation needs, fixed for the whole call.
struct Warp {
  const float* data;
  const float* vardat;
  int dim_1;
  int dim_2;
  Dummies in;
  float* out;
  float* varout;
  long odim_1;
  Dummies outd;
  double t00, t01, t10, t11, t20, t21;
  ipol_kernel::Settings settings;
  int weighting;
  // The fast path takes f1 in [0, lim_1) and f2 in [0, lim_2): all four
  // neighbours inside. -1 disables it (dimensions beyond exact float range).
  float lim_1;
  float lim_2;
};

// UPDATE with the dummy test of the output decided once.
inline void update(float& pixel, float value, const Dummies& outd) {
  if (outd.defined && std::fabs(pixel - outd.dummy) <= outd.ddummy)
    pixel = value;
  else
    pixel += value;
}

float fast_limit(int dim) {
  constexpr int kExactFloatInt = 1 << 24;
  return (dim >= 1 && dim <= kExactFloatInt) ? static_cast<float>(dim - 1) : -1.0f;
}

// One output row without output variances: bilinear interpolation.
template <bool InputDummy>
void warp_row_plain(const Warp& w, long i2) {
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  const float* const data = w.data;
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float ipolmin = w.settings.min;

  for (long i1 = 0; i1 < w.odim_1; ++i1) {
    const double di = static_cast<double>(i1);
    const float f1 = static_cast<float>(w.t00 * di + row_1 + w.t20);
    const float f2 = static_cast<float>(w.t01 * di + row_2 + w.t21);
    float value;
    bool done = false;
    if (f1 >= 0.0f && f1 < w.lim_1 && f2 >= 0.0f && f2 < w.lim_2) {
      // Non-negative: truncation is floor.
      const int n_1 = static_cast<int>(f1);
      const int n_2 = static_cast<int>(f2);
      const float r_1 = f1 - static_cast<float>(n_1);
      const float r_2 = f2 - static_cast<float>(n_2);
      const double d_1 = r_1, d_2 = r_2;
      const float* p = data + (static_cast<std::ptrdiff_t>(n_2) * dim_1 + n_1);
      const float v00 = p[0], v10 = p[1], v01 = p[dim_1], v11 = p[dim_1 + 1];
      bool valid = d_1 >= IPOLEPS && d_2 >= IPOLEPS;
      if constexpr (InputDummy)
        valid = valid && (w.in.valid(v00) & w.in.valid(v10) & w.in.valid(v01) & w.in.valid(v11));
      if (valid) {
        const float w00 = static_cast<float>((1.0 - d_1) * (1.0 - d_2));
        const float w10 = static_cast<float>(d_1 * (1.0 - d_2));
        const float w01 = static_cast<float>((1.0 - d_1) * d_2);
        const float w11 = r_1 * r_2;
        float sum = 0.0f, weight = 0.0f;
        weight += w00;
        sum += w00 * v00;
        weight += w10;
        sum += w10 * v10;
        weight += w01;
        sum += w01 * v01;
        weight += w11;
        sum += w11 * v11;
        if (std::fabs(weight) < ipolmin) continue;
        value = sum / weight;
        done = true;
      }
    }
    if (!done) {
      float sum, weight;
      if (!ipol_kernel::ipol2ldw(data, w.dim_1, w.dim_2, w.in, f1, f2, sum, weight, ipolmin)) continue;
      value = sum / weight;
    }
    update(out[i1], value, w.outd);
  }
}

// One output row with output variances: area average over the unit square
// centred on the mapped position.
void warp_row_variance(const Warp& w, long i2) {
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;

  for (long i1 = 0; i1 < w.odim_1; ++i1) {
    const double di = static_cast<double>(i1);
    const float f1 = static_cast<float>(w.t00 * di + row_1 + w.t20);
    const float f2 = static_cast<float>(w.t01 * di + row_2 + w.t21);
    float sum, weight, varsum, varweight;
    int count = 0;
    if (w.weighting == IPOL_EQUAL)
      count = ipol_kernel::isum2ldw_ee(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f,
                                       f1 + 0.5f, f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
    else if (w.weighting == IPOL_WEIGHTED)
      count = ipol_kernel::isum2ldw_ew(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f,
                                       f1 + 0.5f, f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
    if (!count) continue;
    update(out[i1], sum / weight, w.outd);
    if (varsum >= 0.0f) {
      const float varval = varsum / (varweight * varweight);
      if (DUMMY(varout[i1], VarDummy, 0.1f))
        varout[i1] = varval;
      else
        varout[i1] += varval;
    }
  }
}

}  // namespace

int copy_amat(const double t[3][2], double p[3][2]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) p[i][k] = t[i][k];
  return 0;
}

int invert_amat(const double t[3][2], double p[3][2]) {
  const double det = t[0][0] * t[1][1] - t[1][0] * t[0][1];
  if (!std::isfinite(det) || std::fabs(det) < 1e-6) return -1;
  double q[3][2];
  q[0][0] = t[1][1] / det;
  q[1][0] = -t[1][0] / det;
  q[2][0] = (t[1][0] * t[2][1] - t[2][0] * t[1][1]) / det;
  q[0][1] = -t[0][1] / det;
  q[1][1] = t[0][0] / det;
  q[2][1] = (t[0][1] * t[2][0] - t[0][0] * t[2][1]) / det;
  return copy_amat(q, p);
}

void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                   float* out, float* varout, long odim_1, long odim_2, float odummy, float oddummy,
                   double t[3][2], int isw, int initialize, int* pstatus) {
  int local_status;
  int& status = pstatus ? *pstatus : local_status;
  SetKeloError(kModule, "AffineFloat2d", nullptr);
  status = Failed;

  if (isw <= 0 && invert_amat(t, t) != 0) {
    status = FloatingPointError;
    return;
  }
  if (dim_1 < 0 || dim_2 < 0 || dim_1 > INT_MAX || dim_2 > INT_MAX) {
    SetKeloErrorMessage("input dimensions out of range");
    status = OutOfRange;
    return;
  }
  if (odim_1 <= 0 || odim_2 <= 0) {
    status = Success;
    return;
  }
  if (odim_1 > PTRDIFF_MAX / odim_2) {
    SetKeloErrorMessage("output dimensions out of range");
    status = OutOfRange;
    return;
  }
  if (!out) {
    SetKeloErrorMessage("no output array");
    return;
  }

  const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(odim_1) * odim_2;
  if (initialize) {
    std::fill(out, out + total, odummy);
    if (varout) std::fill(varout, varout + total, VarDummy);
  }

  const Warp w{data,
               vardat,
               static_cast<int>(dim_1),
               static_cast<int>(dim_2),
               Dummies(dummy, ddummy),
               out,
               varout,
               odim_1,
               Dummies(odummy, oddummy),
               t[0][0],
               t[0][1],
               t[1][0],
               t[1][1],
               t[2][0],
               t[2][1],
               {Ipolmode(0), Ipolmin(-1.0f)},
               Ipolweight(0),
               data ? fast_limit(static_cast<int>(dim_1)) : -1.0f,
               data ? fast_limit(static_cast<int>(dim_2)) : -1.0f};

  for (long i2 = 0; i2 < odim_2; ++i2) {
    if (varout)
      warp_row_variance(w, i2);
    else if (w.in.defined)
      warp_row_plain<true>(w, i2);
    else
      warp_row_plain<false>(w, i2);
  }
  status = Success;
}
