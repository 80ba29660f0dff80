// keloaffine: affine transformation of float arrays. Every output pixel is
// sampled from the input at its back-transformed position.
//
// Coordinate systems: output index (i1, i2) of the output array, and input
// index (f1, f2) of the input array, both with pixel centres at integers. The
// matrix t (after inversion when isw <= 0) maps output index to input index:
//   f1 = t[0][0]*i1 + t[1][0]*i2 + t[2][0],  f2 = t[0][1]*i1 + t[1][1]*i2 + t[2][1]
// evaluated in double and rounded to float.
//
// Speed: the output is filled in cache tiles, row segment by row segment;
// the row terms t[1][k]*i2 are formed once per row, and without output
// variances each row is visited only over the columns whose position lies
// within a pixel of the input.
// Vector kernels take sixteen pixels at a time in 512-bit registers where
// the processor has AVX-512, otherwise eight (AVX2); on a fresh output they
// write every pixel they are given, so that it is not filled first. They are
// written once over a lane pack (keloaffine_kernel.hpp) and compiled once
// per instruction set (keloaffine_avx2.cpp, keloaffine_avx512.cpp), chosen
// here once per call (AffineVectorLevel and the processor).
// They handle every case of the general routines in masks, with the same
// float/double operations in the same order: positions off the grid, on it
// in one or both coordinates, within a pixel of the input's border (the 2 x 2
// block read is clamped inside and its values moved back to the neighbours
// they are), dummies, the minimum weight; with output variances and equal
// weighting, unit squares over one or two pixels on each axis, clipped at
// the borders. Only rare area patterns (rounding at huge coordinates) and
// inverse-variance weighting go through the general inline kernels of ipol
// one pixel at a time. Processors without AVX2 (and the scalar level) run
// the same kernels over a portable lane pack of the compiler's generic
// vectors (keloaffine_portable.cpp).
// For a steep map (a step along an output row crosses more input rows than
// a step down a column, as near 90 degrees) the lanes run down the output
// columns instead, in tiles of 16 x 16 pixels transposed on the way out:
// along a row they would read one line from each of sixteen input rows, and
// with a row width that is a multiple of the cache's way size those lines
// compete for one set.
// The result is that of the per-pixel formulas bit for bit. No contraction
// into fused multiply-adds, also in the kernels compiled for instruction
// sets that have them (-ffp-contract=off, set in CMake for every file).
#include "keloaffine.hpp"

#include "ipol.hpp"
#include "keloaffine_kernel.hpp"
#include "keloaffine_scalar.hpp"
#include "keloerror.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelo_affine {
namespace {

using ipol_kernel::Dummies;

constexpr const char* kModule = "KeloRoutine";

// Below this many output pixels the transformation runs on the calling thread.
constexpr long kPixelsPerThread = 1L << 16;

// The mapped input position of output pixel (i1, i2), with row_k = t[1][k]*i2.
inline float mapped(double t0k, double row_k, double t2k, double di) {
  return static_cast<float>(t0k * di + row_k + t2k);
}

float fast_limit(int dim) {
  constexpr int kExactFloatInt = 1 << 24;
  return (dim >= 1 && dim <= kExactFloatInt) ? static_cast<float>(dim - 1) : -1.0f;
}

// The general interpolation of one output pixel (borders, dummies, grid).
[[gnu::noinline]] void plain_general(const Warp& w, float f1, float f2, float& pixel) {
  float sum, weight;
  if (!ipol_kernel::ipol2ldw(w.data, w.dim_1, w.dim_2, w.in, f1, f2, sum, weight, w.settings.min))
    return;
  update(pixel, sum / weight, w.outd);
}

// Output pixels i1 = from ... odim_1 - 1 of one row without output
// variances. Interior pixels with four valid neighbours off the grid are
// interpolated inline; all others by plain_general. Every setting is copied
// into a local first: the stores into the output could otherwise alias them.
void warp_row_plain(const Warp& w, long i2, long from, long to) {
  const double t00 = w.t00, t01 = w.t01, t20 = w.t20, t21 = w.t21;
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  const float* const data = w.data;
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float ipolmin = w.settings.min;
  const float lim_1 = w.lim_1, lim_2 = w.lim_2;
  const Dummies in = w.in;
  const Dummies outd = w.outd;

  for (long i1 = from; i1 < to; ++i1) {
    const double di = static_cast<double>(i1);
    const float f1 = mapped(t00, row_1, t20, di);
    const float f2 = mapped(t01, row_2, t21, di);
    if (f1 >= 0.0f && f1 < lim_1 && f2 >= 0.0f && f2 < lim_2) {
      // Non-negative: truncation is floor.
      const int n_1 = static_cast<int>(f1);
      const int n_2 = static_cast<int>(f2);
      const float r_1 = f1 - static_cast<float>(n_1);
      const float r_2 = f2 - static_cast<float>(n_2);
      const double d_1 = r_1, d_2 = r_2;
      const float* p = data + (static_cast<std::ptrdiff_t>(n_2) * dim_1 + n_1);
      const float v00 = p[0], v10 = p[1], v01 = p[dim_1], v11 = p[dim_1 + 1];
      if (d_1 >= IPOLEPS && d_2 >= IPOLEPS && in.valid(v00) && in.valid(v10) && in.valid(v01) &&
          in.valid(v11)) {
        float w00, w10, w01;
        if (f1 >= 1.0f && f2 >= 1.0f) {
          // 1 - r is exact in single precision here (r is a multiple of the
          // spacing of f >= 1), so the float products round the exact
          // products once, as the double products converted to float do.
          const float e_1 = 1.0f - r_1, e_2 = 1.0f - r_2;
          w00 = e_1 * e_2;
          w10 = r_1 * e_2;
          w01 = e_1 * r_2;
        } else {
          w00 = static_cast<float>((1.0 - d_1) * (1.0 - d_2));
          w10 = static_cast<float>(d_1 * (1.0 - d_2));
          w01 = static_cast<float>((1.0 - d_1) * d_2);
        }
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
        if (!(std::fabs(weight) < ipolmin)) update(out[i1], sum / weight, outd);
        continue;
      }
    }
    plain_general(w, f1, f2, out[i1]);
  }
}

// Output pixels i1 = from ... odim_1 - 1 of one row with output variances.
void warp_row_variance(const Warp& w, long i2, long from, long to) {
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;
  for (long i1 = from; i1 < to; ++i1) {
    const double di = static_cast<double>(i1);
    variance_general(w, mapped(w.t00, row_1, w.t20, di), mapped(w.t01, row_2, w.t21, di), out[i1],
                     varout[i1]);
  }
}

// ---- The part of a row that can receive values -----------------------------
//
// Interpolation yields nothing at a position more than a pixel outside the
// input: only columns with -1 <= f < dim on both axes can receive a value.
// Each mapped coordinate is monotone in i1 (a product by a fixed factor, sums
// and roundings, all monotone), so these columns form an interval, found by
// bisection with the same arithmetic as the pixel loops.
struct Span {
  long from;
  long to;
};

// The first i in [0, n) for which pred is false; pred holds on a prefix.
template <class Pred> long first_false(long n, Pred pred) {
  long lo = 0, hi = n;
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    if (pred(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The columns of [0, n) whose coordinate f = t0k * i1 + row_k + t2k lies in [-1, dim).
Span axis_span(double t0k, double row_k, double t2k, long n, double dim) {
  auto f = [&](long i) {
    return static_cast<double>(mapped(t0k, row_k, t2k, static_cast<double>(i)));
  };
  if (t0k >= 0.0)
    return {first_false(n, [&](long i) { return f(i) < -1.0; }),
            first_false(n, [&](long i) { return f(i) < dim; })};
  return {first_false(n, [&](long i) { return !(f(i) < dim); }),
          first_false(n, [&](long i) { return f(i) >= -1.0; })};
}

// The columns of row i2 that can receive a value. Without the guarantee of
// monotone coordinates (a map so large that its sums could overflow into
// NaN), the whole row.
Span reachable_columns(const Warp& w, long i2, bool bounded) {
  if (!bounded) return {0, w.odim_1};
  const double i = static_cast<double>(i2);
  const Span a = axis_span(w.t00, w.t10 * i, w.t20, w.odim_1, w.dim_1);
  const Span b = axis_span(w.t01, w.t11 * i, w.t21, w.odim_1, w.dim_2);
  const long from = std::max(a.from, b.from);
  return {from, std::max(from, std::min(a.to, b.to))};
}

// Whether every mapped coordinate of an odim_1 x odim_2 output is a finite
// sum of finite terms, so that reachable_columns may bisect.
bool bounded_map(const Warp& w, long odim_2) {
  constexpr double kLarge = 1e300;
  const double m1 = static_cast<double>(w.odim_1), m2 = static_cast<double>(odim_2);
  const double e1 = std::fabs(w.t00) * m1 + std::fabs(w.t10) * m2 + std::fabs(w.t20);
  const double e2 = std::fabs(w.t01) * m1 + std::fabs(w.t11) * m2 + std::fabs(w.t21);
  return e1 < kLarge && e2 < kLarge; // false also for NaN
}

// The default of the widest vector kernels that warp_row may use
// (AffineVectorLevel), set from any thread.
std::atomic<int> VectorLevel{2};

// The vector kernels in use: 2 (sixteen lanes, AVX-512 F, VL, DQ and BW),
// 1 (eight lanes, AVX2) or 0 (the portable lane pack), at most level.
int vector_isa(int level) {
#ifdef KELO_AFFINE_VECTORS
  static const int has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                 __builtin_cpu_supports("avx512dq") &&
                                 __builtin_cpu_supports("avx512bw")
                             ? 2
                         : __builtin_cpu_supports("avx2") ? 1
                                                          : 0;
  return std::min(level, has);
#else
  (void)level;
  return 0;
#endif
}

// Whether the lane kernels take the pixels: with output variances only
// under equal weighting.
bool lane_kernels(const Warp& w) {
  return w.vectors && (!w.varout || w.weighting == IPOL_EQUAL);
}

// Output pixels i1 = from ... to - 1 of row i2 (isa: vector_isa()).
void warp_row(const Warp& w, int isa, long i2, long from, long to) {
  if (lane_kernels(w)) {
#ifdef KELO_AFFINE_VECTORS
    if (isa == 2) return avx512::warp_row(w, i2, from, to);
    if (isa == 1) return avx2::warp_row(w, i2, from, to);
#endif
    return portable::warp_row(w, i2, from, to);
  }
  if (w.varout)
    warp_row_variance(w, i2, from, to);
  else
    warp_row_plain(w, i2, from, to);
}

// Output columns from ... to - 1 of rows i2 ... i2 + rows - 1 (at most kSide
// each), the lanes of the kernels down the columns (Warp::down).
void warp_tile(const Warp& w, int isa, long i2, int rows, long from, long to) {
#ifdef KELO_AFFINE_VECTORS
  if (isa == 2) return avx512::warp_tile(w, i2, rows, from, to);
  if (isa == 1) return avx2::warp_tile(w, i2, rows, from, to);
#else
  (void)isa;
#endif
  portable::warp_tile(w, i2, rows, from, to);
}

} // namespace

} // namespace kelo_affine

using namespace kelo_affine;

int AffineVectorLevel(int level) {
  if (level >= 0 && level <= 2) VectorLevel = level;
  return VectorLevel;
}

AffineRequest AffineDefaults() {
  return {IpolDefaults(), VectorLevel.load(), 0};
}

int copy_amat(const double t[3][2], double p[3][2]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k)
      p[i][k] = t[i][k];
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

void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float* out, float* varout, long odim_1, long odim_2, float odummy,
                   float oddummy, double t[3][2], int isw, int initialize, int* pstatus) {
  // The map applied replaces the forward map, as callers of this form expect.
  AffineFloat2d(data, vardat, dim_1, dim_2, dummy, ddummy, out, varout, odim_1, odim_2, odummy,
                oddummy, t, isw, initialize, AffineDefaults(), t, pstatus);
}

void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float* out, float* varout, long odim_1, long odim_2, float odummy,
                   float oddummy, const double t[3][2], int isw, int initialize,
                   const AffineRequest& request, double map[3][2], int* pstatus) {
  int local_status;
  int& status = pstatus ? *pstatus : local_status;
  SetKeloError(kModule, "AffineFloat2d", nullptr);
  status = Failed;

  // m: the map from output to input index.
  double m[3][2];
  if (isw <= 0) {
    if (invert_amat(t, m) != 0) {
      status = FloatingPointError;
      return;
    }
  } else {
    copy_amat(t, m);
  }
  if (map) copy_amat(m, map);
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

  Warp w{data,
         vardat,
         static_cast<int>(dim_1),
         static_cast<int>(dim_2),
         Dummies(dummy, ddummy),
         out,
         varout,
         odim_1,
         Dummies(odummy, oddummy),
         m[0][0],
         m[0][1],
         m[1][0],
         m[1][1],
         m[2][0],
         m[2][1],
         ipol_kernel::settings_of(request.interpolation),
         request.interpolation.weight,
         data ? fast_limit(static_cast<int>(dim_1)) : -1.0f,
         data ? fast_limit(static_cast<int>(dim_2)) : -1.0f,
         data != nullptr && dim_1 * dim_2 + dim_1 + 1 <= INT_MAX && dim_1 >= 2 && dim_2 >= 2,
         false,
         initialize != 0 && DUMMY(odummy, odummy, oddummy),
         false};
  w.vectors = w.vectors && w.lim_1 > 0.0f && w.lim_2 > 0.0f;
  const int isa = vector_isa(request.vector_level);
  w.fill_rows = w.fresh && lane_kernels(w);
  w.down = lane_kernels(w) && std::fabs(w.t11) < std::fabs(w.t01);

  const bool bounded = bounded_map(w, odim_2);
  // Each band of output rows is initialised just before it is filled, while
  // it is in the cache; no pixel depends on any other, so bands are shared
  // among threads and the result does not depend on their number.
  // Lanes down the columns read the input along its rows, a few pixels of
  // each of many rows per tile: tall bands let each tile column read its
  // input rows from start to end in one sweep, instead of coming back to the
  // same rows once per band of kTileRows (by then evicted, since rows a
  // power of two apart share cache sets).
  const long band_rows = w.down ? kDownBandRows : kTileRows;
  auto transform_band = [&](long band) {
    const long band_end = std::min(odim_2, band + band_rows);
    if (initialize && !w.fill_rows) {
      std::fill(out + band * odim_1, out + band_end * odim_1, odummy);
      if (varout) std::fill(varout + band * odim_1, varout + band_end * odim_1, VarDummy);
    }
    // Without output variances only the reachable columns of each row are visited.
    Span reach[kDownBandRows];
    for (long i2 = band; i2 < band_end; ++i2)
      reach[i2 - band] = varout ? Span{0, odim_1} : reachable_columns(w, i2, bounded);
    if (w.down) {
      // Tiles of kSide columns from a cache line of the first output row on,
      // so that each row of a tile fills one line of the output.
      const long skew =
          static_cast<long>(reinterpret_cast<std::uintptr_t>(out) / sizeof(float) % kSide);
      for (long column = 0; column < odim_1;) {
        const long column_end =
            std::min(odim_1, column == 0 && skew ? kSide - skew : column + kSide);
        for (long row = band; row < band_end; row += kSide) {
          const long row_end = std::min(band_end, row + kSide);
          bool reached = false;
          for (long i2 = row; i2 < row_end && !reached; ++i2) {
            const Span& r = reach[i2 - band];
            reached = r.from < r.to && r.from < column_end && r.to > column;
          }
          if (reached) {
            warp_tile(w, isa, row, static_cast<int>(row_end - row), column, column_end);
          } else if (w.fill_rows) { // only without output variances, which reach every column
            for (long i2 = row; i2 < row_end; ++i2)
              std::fill(out + i2 * odim_1 + column, out + i2 * odim_1 + column_end, odummy);
          }
        }
        column = column_end;
      }
      return;
    }
    for (long column = 0; column < odim_1; column += kTileColumns) {
      const long column_end = std::min(odim_1, column + kTileColumns);
      for (long i2 = band; i2 < band_end; ++i2) {
        const long from = std::clamp(reach[i2 - band].from, column, column_end);
        const long to = std::clamp(reach[i2 - band].to, from, column_end);
        if (w.fill_rows) {
          float* const row = out + i2 * odim_1;
          std::fill(row + column, row + from, odummy);
          std::fill(row + to, row + column_end, odummy);
          if (varout) {
            float* const varrow = varout + i2 * odim_1;
            std::fill(varrow + column, varrow + from, VarDummy);
            std::fill(varrow + to, varrow + column_end, VarDummy);
          }
        }
        if (from < to) warp_row(w, isa, i2, from, to);
      }
    }
  };
  const long bands = (odim_2 + band_rows - 1) / band_rows;
  // A small image is not worth a thread.
  const unsigned threads = odim_1 * odim_2 < kPixelsPerThread ? 1u
                           : request.threads > 0              ? request.threads
                                                              : workers_count();
  if (threads <= 1 || bands == 1) {
    for (long b = 0; b < bands; ++b)
      transform_band(b * band_rows);
  } else {
    workers_for(static_cast<std::size_t>(bands), threads,
                [&](std::size_t b, unsigned) { transform_band(static_cast<long>(b) * band_rows); });
  }
  status = Success;
}
